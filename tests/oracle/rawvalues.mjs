// Decodes a raw file with a second, independent LibRaw (the WebAssembly
// build pinned in package-lock.json, newer than the system's) and writes the
// unpacked sensor samples, so the tests can check our own raw data against a
// decoder we did not write.
//
// Usage: node rawvalues.mjs RAW_FILE OUT_FILE
//
// OUT_FILE holds one line of JSON, ended by "\n":
//   {"format":"tarnwick-raw-values","version":1,"decoder":"libraw-wasm 1.6.0",
//    "rawWidth":W,"rawHeight":H,"width":w,"height":h,"topMargin":t,
//    "leftMargin":l,"sampleBytes":2}
// followed by exactly W * H samples, unsigned 16-bit little-endian, row by
// row: LibRaw's raw_image after unpack(), margins included, before any
// black-level, scaling or demosaicing. Nothing else is in the file.
//
// Exit status: 0 when OUT_FILE was written, 1 when the file could not be
// decoded (the reason on stderr, one line), 2 for bad arguments.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function fail(strWhy, i32Status = 1) {
    process.stderr.write(`rawvalues: ${strWhy}\n`);
    process.exit(i32Status);
}

if (process.argv.length !== 4)
    fail('usage: node rawvalues.mjs RAW_FILE OUT_FILE', 2);
const [, , strIn, strOut] = process.argv;

// The package is written for browsers: its loader fetches the .wasm by URL,
// which plain node cannot do for a file: URL. Handing it the bytes and the
// memory skips the fetch, and owning the memory lets us read the message of a
// C++ exception, which the build does not export a helper for.
const require = createRequire(path.join(here, 'package.json'));
let strPackageDir;
try {
    strPackageDir = path.dirname(require.resolve('libraw-wasm/package.json'));
} catch (e) {
    fail(`libraw-wasm is not installed in ${here} (run scripts/install-deps.sh): ${e.message.split('\n')[0]}`);
}
const strPackageVersion = JSON.parse(fs.readFileSync(path.join(strPackageDir, 'package.json'), 'utf8')).version;
const strDecoder = `libraw-wasm ${strPackageVersion}`;

let baFile;
try {
    baFile = fs.readFileSync(strIn);
} catch (e) {
    fail(`cannot read ${strIn}: ${e.message}`);
}

// 256 MiB to start with, as the build expects; it grows up to 2 GiB.
const memory = new WebAssembly.Memory({ initial: 4096, maximum: 32768, shared: true });
const { default: createModule } = await import(path.join(strPackageDir, 'dist', 'libraw.js'));
const module = await createModule({
    wasmBinary: fs.readFileSync(path.join(strPackageDir, 'dist', 'libraw.wasm')),
    wasmMemory: memory,
});

// A thrown std::exception arrives as an object holding its address; in this
// build's C++ library the object is a vtable pointer followed by a pointer to
// the what() text.
function cppMessage(e) {
    if (!e || typeof e.excPtr !== 'number')
        return String(e && e.message ? e.message : e);
    try {
        const u8 = new Uint8Array(memory.buffer);
        const p = new DataView(memory.buffer).getUint32(e.excPtr + 4, true);
        let str = '';
        for (let i = p; i < u8.length && u8[i] !== 0 && str.length < 400; ++i)
            str += String.fromCharCode(u8[i]);
        if (/^[\x20-\x7e]+$/.test(str))
            return str;
    } catch (_) {
        // fall through to the generic text
    }
    return 'LibRaw threw an exception whose message could not be read';
}

const processor = new module.LibRaw();
let raw;
try {
    processor.open(new Uint8Array(baFile.buffer, baFile.byteOffset, baFile.byteLength), {});
    // unpack() only: the samples as stored, no processing.
    raw = processor.rawImageData();
} catch (e) {
    fail(`${strDecoder} could not decode ${strIn}: ${cppMessage(e)}`);
}
if (!raw)
    fail(`${strDecoder} unpacked ${strIn} but it has no one-sample-per-pixel raw image (a colour or a DNG-like layout)`);

const i32RawWidth = raw.raw_width, i32RawHeight = raw.raw_height;
const samples = raw.data;
if (!(samples instanceof Uint16Array) || samples.length !== i32RawWidth * i32RawHeight)
    fail(`${strDecoder} gave ${samples ? samples.length : 0} samples for a ${i32RawWidth} x ${i32RawHeight} raw image`);

const header = {
    format: 'tarnwick-raw-values',
    version: 1,
    decoder: strDecoder,
    rawWidth: i32RawWidth,
    rawHeight: i32RawHeight,
    width: raw.width,
    height: raw.height,
    topMargin: raw.top_margin,
    leftMargin: raw.left_margin,
    sampleBytes: 2,
};
let baSamples = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
if (os.endianness() !== 'LE') {
    baSamples = Buffer.from(baSamples);
    baSamples.swap16();
}
try {
    fs.writeFileSync(strOut, Buffer.concat([Buffer.from(JSON.stringify(header) + '\n'), baSamples]));
} catch (e) {
    fail(`cannot write ${strOut}: ${e.message}`);
}
process.stdout.write(`${strDecoder}: ${i32RawWidth} x ${i32RawHeight} samples written to ${strOut}\n`);
process.exit(0);
