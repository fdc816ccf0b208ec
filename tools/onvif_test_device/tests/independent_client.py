#!/usr/bin/env python3
"""An ONVIF client independent of our SOAP bindings: plain HTTP posts of
requests written from the published device and media service descriptions
(other prefixes than ours, a WS-Security header marked mustUnderstand as
ordinary clients send it), answers read with the standard library's XML
parser by namespace. Started against the test device program, it checks that
the device speaks ONVIF and not only our own dialect.

usage: independent_client.py PATH_TO_onvif_test_device
"""
import subprocess
import sys
import urllib.request
import xml.etree.ElementTree as ET

ENV = "http://www.w3.org/2003/05/soap-envelope"
TDS = "http://www.onvif.org/ver10/device/wsdl"
TRT = "http://www.onvif.org/ver10/media/wsdl"
TT = "http://www.onvif.org/ver10/schema"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"

ENVELOPE = """<?xml version="1.0" encoding="UTF-8"?>
<e:Envelope xmlns:e="{env}">
  <e:Header>
    <Security e:mustUnderstand="1" xmlns="{wsse}">
      <UsernameToken><Username>viewer</Username><Password>not-checked</Password></UsernameToken>
    </Security>
  </e:Header>
  <e:Body>{body}</e:Body>
</e:Envelope>"""


def call(url, service, op, inner=""):
    body = '<m:{op} xmlns:m="{ns}" xmlns:s="{tt}">{inner}</m:{op}>'.format(op=op, ns=service, tt=TT, inner=inner)
    data = ENVELOPE.format(env=ENV, wsse=WSSE, body=body).encode()
    action = service + "/" + op
    req = urllib.request.Request(url, data=data, headers={
        "Content-Type": 'application/soap+xml; charset=utf-8; action="%s"' % action})
    with urllib.request.urlopen(req, timeout=30) as resp:
        root = ET.fromstring(resp.read())
    answer = root.find("{%s}Body/{%s}%sResponse" % (ENV, service, op))
    if answer is None:
        raise AssertionError("%s: no %sResponse in the answer" % (op, op))
    return answer


def text(elem, path):
    found = elem.find(path, {"tds": TDS, "trt": TRT, "tt": TT})
    if found is None:
        raise AssertionError("missing " + path)
    return found.text or ""


def main():
    proc = subprocess.Popen([sys.argv[1], "--stream-uri", "rtsp://127.0.0.1:8554/live/1-1"],
                            stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        url = line.strip().split("url=", 1)[1]
        failures = 0
        checks = [
            ("GetDeviceInformation", lambda: text(call(url, TDS, "GetDeviceInformation"), "tds:Manufacturer"), "Velko"),
            ("GetSystemDateAndTime", lambda: text(call(url, TDS, "GetSystemDateAndTime"),
                                                  "tds:SystemDateAndTime/tt:TimeZone/tt:TZ"), "CST-8"),
            ("GetCapabilities", lambda: text(call(url, TDS, "GetCapabilities", "<m:Category>Media</m:Category>"),
                                             "tds:Capabilities/tt:Media/tt:XAddr"), url),
            ("GetProfiles", lambda: call(url, TRT, "GetProfiles").find("trt:Profiles", {"trt": TRT}).get("token"),
             "MainStreamToken"),
            ("GetStreamUri", lambda: text(call(url, TRT, "GetStreamUri",
                                               "<m:StreamSetup><s:Stream>RTP-Unicast</s:Stream><s:Transport>"
                                               "<s:Protocol>RTSP</s:Protocol></s:Transport></m:StreamSetup>"
                                               "<m:ProfileToken>MainStreamToken</m:ProfileToken>"),
                                          "trt:MediaUri/tt:Uri"), "rtsp://127.0.0.1:8554/live/1-1"),
        ]
        for name, get, want in checks:
            try:
                got = get()
                ok = got == want
            except Exception as exc:  # report every check, not only the first
                got, ok = repr(exc), False
            print("%s %s: %s" % ("ok  " if ok else "FAIL", name, got))
            failures += 0 if ok else 1
        print("%d passed, %d failed" % (len(checks) - failures, failures))
        return 1 if failures else 0
    finally:
        proc.terminate()
        proc.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
