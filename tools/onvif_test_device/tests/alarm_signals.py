#!/usr/bin/env python3
"""The test device's motion alarm by hand: SIGUSR1 raises it and SIGUSR2 ends
it. A PullPoint subscription made with plain HTTP posts (our SOAP bindings
take no part) must then pull MotionAlarm with State true, then false, each
once, stamped with the time it was raised; a subscription made after the
alarm holds nothing of it.

usage: alarm_signals.py PATH_TO_onvif_test_device
"""
import datetime
import signal
import subprocess
import sys
import urllib.request
import xml.etree.ElementTree as ET

ENV = "http://www.w3.org/2003/05/soap-envelope"
TEV = "http://www.onvif.org/ver10/events/wsdl"
WSNT = "http://docs.oasis-open.org/wsn/b-2"
WSA = "http://www.w3.org/2005/08/addressing"
TT = "http://www.onvif.org/ver10/schema"


def call(url, op, inner=""):
    body = '<m:{op} xmlns:m="{ns}">{inner}</m:{op}>'.format(op=op, ns=TEV, inner=inner)
    data = ('<?xml version="1.0" encoding="UTF-8"?><e:Envelope xmlns:e="%s"><e:Body>%s</e:Body></e:Envelope>'
            % (ENV, body)).encode()
    req = urllib.request.Request(url, data=data, headers={
        "Content-Type": 'application/soap+xml; charset=utf-8; action="%s/%s"' % (TEV, op)})
    with urllib.request.urlopen(req, timeout=30) as resp:
        return ET.fromstring(resp.read())


def subscribe(url):
    root = call(url, "CreatePullPointSubscription")
    addr = root.find(".//{%s}SubscriptionReference/{%s}Address" % (TEV, WSA))
    if addr is None or not addr.text:
        raise AssertionError("CreatePullPointSubscription: no subscription address")
    return addr.text


def pull(sub):
    """The (topic, State, UtcTime) of every message the subscription holds."""
    root = call(sub, "PullMessages", "<m:Timeout>PT1S</m:Timeout><m:MessageLimit>10</m:MessageLimit>")
    got = []
    for m in root.iter("{%s}NotificationMessage" % WSNT):
        topic = (m.findtext("{%s}Topic" % WSNT) or "").strip()
        msg = m.find("{%s}Message/{%s}Message" % (WSNT, TT))
        state = None
        for item in msg.iter("{%s}SimpleItem" % TT):
            if item.get("Name") == "State":
                state = item.get("Value")
        got.append((topic, state, msg.get("UtcTime")))
    return got


def expect_line(proc, want):
    line = proc.stdout.readline().strip()
    if line != want:
        raise AssertionError("the device printed %r, not %r" % (line, want))


def main():
    proc = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().strip().split("url=", 1)[1]
        sub = subscribe(url)
        if pull(sub):
            raise AssertionError("a new subscription holds events before any alarm")
        before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        results = []
        for sig, state in ((signal.SIGUSR1, "true"), (signal.SIGUSR2, "false")):
            proc.send_signal(sig)
            # The line comes once the event is queued: one pull must find it.
            expect_line(proc, "ONVIF_TEST_DEVICE event motion=" + state)
            got = pull(sub)
            ok = len(got) == 1 and got[0][:2] == ("tns1:VideoSource/MotionAlarm", state)
            if ok:
                stamp = datetime.datetime.strptime(got[0][2], "%Y-%m-%dT%H:%M:%SZ").replace(
                    tzinfo=datetime.timezone.utc)
                ok = before <= stamp <= datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=1)
            print("%s %s: %s" % ("ok  " if ok else "FAIL", sig.name, got))
            results.append(ok)
        # As a camera does, a later subscription begins with the property's
        # current state (ended), and holds nothing more.
        late = subscribe(url)
        first = pull(late)
        ok = ([g[:2] for g in first] == [("tns1:VideoSource/MotionAlarm", "false")] and pull(late) == []
              and proc.poll() is None)
        print("%s a later subscription holds the current state only and the device still runs: %s"
              % ("ok  " if ok else "FAIL", first))
        results.append(ok)
        return 0 if all(results) else 1
    finally:
        proc.terminate()
        proc.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
