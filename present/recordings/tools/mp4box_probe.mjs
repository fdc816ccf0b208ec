// An MP4 file as mp4box.js (the JavaScript ISO BMFF reader of GPAC, from
// npm) reads it: per track the codec, samples, sync samples, the audio
// sample entry's channel count and sample size, time scales, edit lists and
// the presentation span. For checking downloads by hand:
//   npm install --prefix /some/folder mp4box
//   MP4BOX_JS=/some/folder/node_modules/mp4box/dist/mp4box.all.mjs node mp4box_probe.mjs FILE.mp4 [--pictures]
// --pictures adds a line "picture T" for each video sample in decode order,
// T its presentation time in microseconds.
import { readFileSync } from 'fs';
import { pathToFileURL } from 'url';

const { createFile, MP4BoxBuffer } = await import(pathToFileURL(process.env.MP4BOX_JS || 'mp4box').href);
const data = readFileSync(process.argv[2]);
const file = createFile();
let info = null;
file.onReady = (i) => { info = i; };
file.onError = (e) => { console.log(`error ${e}`); };
file.appendBuffer(MP4BoxBuffer.fromArrayBuffer(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength), 0));
file.flush();
if (!info) {
  console.log('error not read');
  process.exit(1);
}
console.log(`movie timescale ${info.timescale} duration ${(info.duration / info.timescale).toFixed(6)}`);
for (const t of info.tracks) {
  const samples = file.getTrackSamplesInfo(t.id);
  const trak = file.getTrackById(t.id);
  const edits = trak.edts && trak.edts.elst ? trak.edts.elst.entries : [];
  // Presentation: media time from the first media edit on; empty edits first.
  let offset = 0;
  let mediaTime = 0;
  for (const e of edits) {
    if (e.media_time === -1) {
      offset += e.segment_duration / info.timescale;
    } else {
      mediaTime = e.media_time / t.timescale;
      break;
    }
  }
  let first = Infinity, end = -Infinity, sync = 0, reordered = false;
  for (const s of samples) {
    if (s.is_sync) ++sync;
    if (s.cts !== s.dts) reordered = true;
    const at = s.cts / s.timescale - mediaTime + offset;
    if (at + s.duration / s.timescale <= offset) continue;  // before the edit: not shown (encoder delay)
    first = Math.min(first, Math.max(at, offset));
    end = Math.max(end, at + s.duration / s.timescale);
  }
  const kind = t.video ? `video ${t.video.width}x${t.video.height}`
                       : `audio ${t.audio.sample_rate} channels ${t.audio.channel_count} bits ${t.audio.sample_size}`;
  if (t.video && process.argv.includes('--pictures')) {
    for (const s of samples) console.log(`picture ${Math.round((s.cts / s.timescale - mediaTime + offset) * 1e6)}`);
  }
  console.log(`track ${t.id} ${t.codec} ${kind} timescale ${t.timescale} samples ${t.nb_samples} sync ${sync}` +
              ` edits ${JSON.stringify(edits.map((e) => [e.segment_duration, e.media_time]))}` +
              ` composition-offsets ${reordered} first ${first.toFixed(6)} end ${end.toFixed(6)}`);
}
