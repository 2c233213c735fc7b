// The query file's encoding: which one its bytes are in, and the text of
// them in it and back. natjoin reads bytes, a character a byte; the editor
// shows characters, so every place where the two meet goes through here:
// the text shown, the bytes run, the messages and the columns they name.
'use strict';
(function(exports) {
  const encodings = [
    {name: 'utf-8', label: 'UTF-8'},
    {name: 'iso-8859-2', label: 'ISO-8859-2 (Latin-2)'},
    {name: 'windows-1250', label: 'Windows-1250 (Central European)'},
    {name: 'windows-1252', label: 'Windows-1252 (Western)'},
  ];

  // A decoder given a large input at once may give nothing back.
  const kPiece = 1 << 20;

  // natjoin skips these three bytes at the very start of a file, and does
  // not count them in the columns of line 1.
  const kByteOrderMark = [0xEF, 0xBB, 0xBF];

  const startsWithMark = (bytes) =>
      bytes.length >= 3 && kByteOrderMark.every((byte, i) => bytes[i] === byte);

  // What windows-1252 has at 0x80 to 0x9F. Node 20's decoder reads
  // windows-1252 as ISO-8859-1, with control codes there.
  const kWindows1252High = String.fromCharCode(
      0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6,
      0x2030, 0x160, 0x2039, 0x152, 0x8D, 0x17D, 0x8F, 0x90, 0x2018, 0x2019,
      0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x2DC, 0x2122, 0x161, 0x203A,
      0x153, 0x9D, 0x17E, 0x178);

  // The characters of bytes 0 to 255 in a single-byte encoding, the byte
  // of each character (-1 for none), and whether TextDecoder reads the
  // encoding so, each found once.
  const singleByte = new Map();

  function tableOf(encoding) {
    let table = singleByte.get(encoding);
    if (table) return table;
    const all = new Uint8Array(256);
    for (let byte = 0; byte < 256; ++byte) all[byte] = byte;
    const decoded = new TextDecoder(encoding).decode(all);
    if (decoded.length !== 256) {
      throw new RangeError(`${encoding} is not a single-byte encoding`);
    }
    const chars = encoding !== 'windows-1252' ? decoded :
        decoded.slice(0, 0x80) + kWindows1252High + decoded.slice(0xA0);
    const bytes = new Int16Array(65536).fill(-1);
    for (let byte = 255; byte >= 0; --byte) {
      bytes[chars.charCodeAt(byte)] = byte;
    }
    table = {chars, bytes, decoderReads: decoded === chars};
    singleByte.set(encoding, table);
    return table;
  }

  // `bytes` in a single-byte encoding that TextDecoder misreads, a
  // character a byte through the table.
  function decodeByTable(bytes, chars) {
    const codes = new Uint16Array(256);
    for (let byte = 0; byte < 256; ++byte) codes[byte] = chars.charCodeAt(byte);
    const parts = [];
    const piece = new Uint16Array(1 << 13);
    for (let at = 0; at < bytes.length; at += piece.length) {
      const part = bytes.subarray(at, at + piece.length);
      for (let i = 0; i < part.length; ++i) piece[i] = codes[part[i]];
      parts.push(
          String.fromCharCode.apply(null, piece.subarray(0, part.length)));
    }
    return parts.join('');
  }

  // Whether `bytes` are valid UTF-8; with `partial`, a sequence cut short
  // at the end, as at the end of a file's first megabytes, counts as valid.
  function isUtf8(bytes, partial) {
    const decoder = new TextDecoder('utf-8', {fatal: true});
    try {
      for (let at = 0; at < bytes.length; at += kPiece) {
        decoder.decode(bytes.subarray(at, at + kPiece), {stream: true});
      }
      if (!partial) decoder.decode();
      return true;
    } catch (e) {
      return false;
    }
  }

  // The bytes of 0x80 to 0x9F that windows-1250 shows as characters, such
  // as 0x8A 'Š'; ISO-8859-2 has only control codes there, which no text
  // holds.
  const kWindowsOnly = new Uint8Array(256);
  for (let byte = 0x80; byte < 0xA0; ++byte) {
    kWindowsOnly[byte] = tableOf('windows-1250').chars.charCodeAt(byte) >= 0xA0;
  }

  function guessEncoding(bytes, {partial = false} = {}) {
    if (isUtf8(bytes, partial)) return 'utf-8';
    for (let i = 0; i < bytes.length; ++i) {
      if (kWindowsOnly[bytes[i]]) return 'windows-1250';
    }
    return 'iso-8859-2';
  }

  function decodePieces(bytes, decoder) {
    let text = '';
    for (let at = 0; at < bytes.length; at += kPiece) {
      text += decoder.decode(bytes.subarray(at, at + kPiece), {stream: true});
    }
    return text + decoder.decode();
  }

  function decode(bytes, encoding) {
    if (startsWithMark(bytes)) bytes = bytes.subarray(3);
    if (encoding !== 'utf-8' && !tableOf(encoding).decoderReads) {
      return decodeByTable(bytes, tableOf(encoding).chars);
    }
    // Only the one mark that natjoin skips is dropped.
    return decodePieces(bytes, new TextDecoder(encoding, {ignoreBOM: true}));
  }

  // The UTF-8 bytes of the character whose code point is `code`, written
  // into `out` at `at`; returns where they end.
  function putUtf8(out, at, code) {
    if (code < 0x80) {
      out[at++] = code;
    } else if (code < 0x800) {
      out[at++] = 0xC0 | (code >> 6);
      out[at++] = 0x80 | (code & 0x3F);
    } else if (code < 0x10000) {
      out[at++] = 0xE0 | (code >> 12);
      out[at++] = 0x80 | ((code >> 6) & 0x3F);
      out[at++] = 0x80 | (code & 0x3F);
    } else {
      out[at++] = 0xF0 | (code >> 18);
      out[at++] = 0x80 | ((code >> 12) & 0x3F);
      out[at++] = 0x80 | ((code >> 6) & 0x3F);
      out[at++] = 0x80 | (code & 0x3F);
    }
    return at;
  }

  // The code point at `i` of `text`; a lone surrogate is written as
  // U+FFFD, as TextEncoder writes it.
  function codeAt(text, i) {
    const code = text.codePointAt(i);
    return code >= 0xD800 && code < 0xE000 ? 0xFFFD : code;
  }

  // A character that `encoding` lacks is written as its UTF-8 bytes.
  function encode(text, encoding) {
    if (encoding === 'utf-8') return new TextEncoder().encode(text);
    const {bytes} = tableOf(encoding);
    let out = new Uint8Array(text.length);
    let at = 0;
    for (let i = 0; i < text.length; ++i) {
      const byte = bytes[text.charCodeAt(i)];
      if (byte >= 0) {
        out[at++] = byte;
        continue;
      }
      if (out.length - at < 4 + text.length - i) {
        const larger = new Uint8Array(out.length * 2 + 4);
        larger.set(out.subarray(0, at));
        out = larger;
      }
      const code = codeAt(text, i);
      at = putUtf8(out, at, code);
      if (code > 0xFFFF) ++i;
    }
    return out.subarray(0, at);
  }

  // The first character of `text` that `encoding` has no byte for, or null.
  // UTF-8 lacks only halves of surrogate pairs.
  function unencodable(text, encoding) {
    if (encoding === 'utf-8') {
      for (let i = 0; i < text.length; ++i) {
        const code = text.codePointAt(i);
        if (code >= 0xD800 && code < 0xE000) return text[i];
        if (code > 0xFFFF) ++i;
      }
      return null;
    }
    const {bytes} = tableOf(encoding);
    for (let i = 0; i < text.length; ++i) {
      if (bytes[text.charCodeAt(i)] < 0) {
        return String.fromCodePoint(text.codePointAt(i));
      }
    }
    return null;
  }

  // The length of the UTF-8 sequence that starts at `at` of `bytes`, or 0
  // when no valid one starts there.
  function utf8Length(bytes, at) {
    const lead = bytes[at];
    const count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (count === 0 || lead > 0xF4 || at + count > bytes.length) return 0;
    // The second byte's range keeps out overlong forms, surrogates and
    // code points past U+10FFFF.
    const low = lead === 0xE0 ? 0xA0 : lead === 0xF0 ? 0x90 : 0x80;
    const high = lead === 0xED ? 0x9F : lead === 0xF4 ? 0x8F : 0xBF;
    if (bytes[at + 1] < low || bytes[at + 1] > high) return 0;
    for (let i = 2; i < count; ++i) {
      if (bytes[at + i] < 0x80 || bytes[at + i] > 0xBF) return 0;
    }
    return count;
  }

  const hex = (byte) =>
      `\\x${byte.toString(16).toUpperCase().padStart(2, '0')}`;

  // natjoin shows each byte of the user's that is not printable ASCII as
  // \xHH; those of 0x80 to 0xFF are shown again as the characters they
  // are in `encoding`. A backslash is not escaped, so text that reads
  // \xHH in the file itself is shown as a character too.
  function showMessage(message, encoding) {
    const chars = encoding === 'utf-8' ? null : tableOf(encoding).chars;
    return message.replace(/(?:\\x[89A-F][0-9A-F])+/g, (run) => {
      const bytes = new Uint8Array(run.length / 4);
      for (let i = 0; i < bytes.length; ++i) {
        bytes[i] = parseInt(run.substr(i * 4 + 2, 2), 16);
      }
      if (chars) return Array.from(bytes, (byte) => chars[byte]).join('');
      let shown = '';
      for (let at = 0; at < bytes.length; ) {
        const length = utf8Length(bytes, at);
        if (length === 0) {
          shown += hex(bytes[at++]);
        } else {
          shown += new TextDecoder().decode(bytes.subarray(at, at + length));
          at += length;
        }
      }
      return shown;
    });
  }

  // The bytes that the character at `i` of `text` takes in the encoding of
  // `table`, a single-byte one's, or in UTF-8 when `table` is null.
  function bytesOfChar(text, i, table) {
    const unit = text.charCodeAt(i);
    if (table && table.bytes[unit] >= 0) return 1;
    const code = codeAt(text, i);
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }

  // The bytes that `text` takes in `encoding`, as encode writes it.
  function byteLength(text, encoding) {
    if (encoding === 'utf-8' && /^[\x00-\x7F]*$/.test(text)) {
      return text.length;
    }
    const table = encoding === 'utf-8' ? null : tableOf(encoding);
    let bytes = 0;
    for (let i = 0; i < text.length; ) {
      const size = bytesOfChar(text, i, table);
      bytes += size;
      i += size === 4 ? 2 : 1;
    }
    return bytes;
  }

  // The index, in UTF-16 code units as a text area counts, of the
  // character of `lineText` at byte `column` (counted from 1, as natjoin
  // counts); a byte within a character gives that character's index.
  function byteColumnToIndex(lineText, column, encoding) {
    const table = encoding === 'utf-8' ? null : tableOf(encoding);
    let byte = 1;
    let i = 0;
    while (i < lineText.length) {
      const size = bytesOfChar(lineText, i, table);
      if (byte + size > column) return i;
      byte += size;
      i += size === 4 ? 2 : 1;
    }
    return lineText.length;
  }

  // 'utf-16le' or 'utf-16be' when `bytes` look like UTF-16 text: a
  // byte-order mark, or NULs in many bytes on one side of each pair, as
  // the high bytes of ASCII text are, and few on the other; otherwise null.
  function utf16Order(bytes) {
    if (bytes[0] === 0xFF && bytes[1] === 0xFE) return 'utf-16le';
    if (bytes[0] === 0xFE && bytes[1] === 0xFF) return 'utf-16be';
    const pairs = Math.min(bytes.length, 4096) >> 1;
    if (pairs < 2) return null;
    let even = 0;
    let odd = 0;
    for (let i = 0; i < pairs * 2; i += 2) {
      if (bytes[i] === 0) ++even;
      if (bytes[i + 1] === 0) ++odd;
    }
    if (odd >= pairs / 4 && even <= odd / 8) return 'utf-16le';
    if (even >= pairs / 4 && odd <= even / 8) return 'utf-16be';
    return null;
  }

  // The text of a UTF-16 file as UTF-8 bytes, without its byte-order mark;
  // a file of no clear order is taken as little-endian, as Windows writes.
  function fromUtf16(bytes) {
    // The decoder drops a mark of its own order.
    const decoder = new TextDecoder(utf16Order(bytes) || 'utf-16le');
    return new TextEncoder().encode(decodePieces(bytes, decoder));
  }

  exports.encodings = encodings;
  exports.guessEncoding = guessEncoding;
  exports.decode = decode;
  exports.encode = encode;
  exports.unencodable = unencodable;
  exports.byteLength = byteLength;
  exports.showMessage = showMessage;
  exports.byteColumnToIndex = byteColumnToIndex;
  exports.utf16Order = utf16Order;
  exports.fromUtf16 = fromUtf16;
})(typeof module === 'object' ? module.exports : (self.natjoinText = {}));
