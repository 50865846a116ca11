// A text's bytes as the editor holds them, and back: decodeText and encodeText round-trip every byte
// sequence exactly, whatever its line ends, byte-order mark or encoding.

// The three line ends, counted in `bytes`.
function lineEnds(bytes) {
  let crlf = 0, lf = 0, cr = 0;
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i];
    if (byte === 13) {
      if (bytes[i + 1] === 10) {
        crlf++;
        i++;
      } else {
        cr++;
      }
    } else if (byte === 10) {
      lf++;
    }
  }
  return { crlf, lf, cr };
}

// Each byte as the character of the same number (ISO 8859-1).
function byteChars(bytes) {
  const pieces = [];
  for (let at = 0; at < bytes.length; at += 0x8000)
    pieces.push(String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000)));
  return pieces.join("");
}

// Decodes `bytes` for the editor. Returns { text, lineSeparator, byteChars, ends, nul, bom }: the text
// is UTF-8 decoded when the bytes are UTF-8 throughout (a byte-order mark kept as U+FEFF), else one
// character per byte (`byteChars` true); `lineSeparator` is the most common line end, the one the
// editor splits lines at and writes for Enter (the others stay inside lines as characters); `ends`
// counts each kind, `nul` tells NUL bytes, `bom` a leading byte-order mark.
export function decodeText(bytes) {
  const ends = lineEnds(bytes);
  let text;
  let oneBytePerChar = false;
  try {
    text = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch (error) {
    text = byteChars(bytes);
    oneBytePerChar = true;
  }
  const lineSeparator = ends.crlf >= ends.lf && ends.crlf >= ends.cr && ends.crlf > 0 ? "\r\n"
    : ends.cr > ends.lf ? "\r" : "\n";
  return { text, lineSeparator, byteChars: oneBytePerChar, ends, nul: bytes.includes(0),
    bom: bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf };
}

// The bytes of `text` as decodeText read it: UTF-8, or one byte per character when `oneBytePerChar`.
// Throws a RangeError naming the first character that is not one byte, in that case.
export function encodeText(text, oneBytePerChar) {
  if (!oneBytePerChar)
    return new TextEncoder().encode(text);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code > 255)
      throw new RangeError(text.codePointAt(i).toString(16).toUpperCase().padStart(4, "0"));
    bytes[i] = code;
  }
  return bytes;
}
