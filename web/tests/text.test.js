// The query file's encoding: the guess, text to bytes and back, natjoin's
// messages and columns shown in the text, and UTF-16 files made UTF-8.
'use strict';
const assert = require('node:assert/strict');
const {describe, it} = require('node:test');
const text = require('../text.js');

const hex = (bytes) => Buffer.from(bytes).toString('hex').toUpperCase();
const bytesOf = (hexText) => Uint8Array.from(Buffer.from(hexText, 'hex'));

describe('encodings', () => {
  it('names an encoding that TextDecoder knows by that name', () => {
    assert.deepEqual(text.encodings.map((e) => e.name),
                     ['utf-8', 'iso-8859-2', 'windows-1250', 'windows-1252']);
    for (const {name} of text.encodings) {
      assert.equal(new TextDecoder(name).encoding, name);
    }
  });
});

describe('Hungarian text in each encoding', () => {
  // The guess for windows-1252 is iso-8859-2: the guess tells only Latin-2
  // from Windows-1250, and both read these letters as 1252 writes them.
  const cases = [
    {encoding: 'utf-8', text: 'Győr', bytes: '4779C59172', guess: 'utf-8'},
    {encoding: 'utf-8', text: 'Tűz Ő', bytes: '54C5B17A20C590',
     guess: 'utf-8'},
    {encoding: 'iso-8859-2', text: 'Győr', bytes: '4779F572',
     guess: 'iso-8859-2'},
    {encoding: 'iso-8859-2', text: 'Tűz Ő', bytes: '54FB7A20D5',
     guess: 'iso-8859-2'},
    {encoding: 'iso-8859-2', text: 'árvíztűrő tükörfúrógép',
     bytes: 'E17276ED7A74FB72F52074FC6BF67266FA72F367E970',
     guess: 'iso-8859-2'},
    // „” are 0x84 and 0x94, which ISO-8859-2 has as control codes.
    {encoding: 'windows-1250', text: 'Tűz „Ő”', bytes: '54FB7A2084D594',
     guess: 'windows-1250'},
    {encoding: 'windows-1250', text: 'árvíztűrő tükörfúrógép',
     bytes: 'E17276ED7A74FB72F52074FC6BF67266FA72F367E970',
     guess: 'iso-8859-2'},
    {encoding: 'windows-1252', text: 'tükörfúrógép',
     bytes: '74FC6BF67266FA72F367E970', guess: 'iso-8859-2'},
    {encoding: 'windows-1252', text: '€ 5', bytes: '802035',
     guess: 'windows-1250'},
  ];
  for (const c of cases) {
    it(`${c.text} in ${c.encoding}`, () => {
      const bytes = text.encode(c.text, c.encoding);
      assert.equal(hex(bytes), c.bytes);
      assert.equal(text.unencodable(c.text, c.encoding), null);
      assert.equal(text.decode(bytes, c.encoding), c.text);
      assert.equal(text.guessEncoding(bytes), c.guess);
      assert.equal(text.byteLength(c.text, c.encoding), bytes.length);
    });
  }
});

describe('guessEncoding', () => {
  it('takes pure ASCII, and no bytes, as UTF-8', () => {
    assert.equal(text.guessEncoding(bytesOf('6A6F696E2841290A')), 'utf-8');
    assert.equal(text.guessEncoding(new Uint8Array()), 'utf-8');
  });

  it('takes a sequence cut at the end as UTF-8 only when told partial', () => {
    const cut = bytesOf('4779C5');  // 'Gy' and half of 'ő'
    assert.equal(text.guessEncoding(cut), 'iso-8859-2');
    assert.equal(text.guessEncoding(cut, {partial: true}), 'utf-8');
    // A broken sequence before the end is no cut.
    assert.equal(text.guessEncoding(bytesOf('C54779C5'), {partial: true}),
                 'iso-8859-2');
  });

  it('reads a character that spans two pieces of a large file', () => {
    const bytes = new Uint8Array((1 << 20) + 1).fill(0x61);
    bytes.set([0xC5, 0x91], (1 << 20) - 1);
    assert.equal(text.guessEncoding(bytes), 'utf-8');
    const decoded = text.decode(bytes, 'utf-8');
    assert.equal(decoded.length, 1 << 20);
    assert.equal(decoded[(1 << 20) - 1], 'ő');
  });

  it('takes only the bytes windows-1250 defines as its sign', () => {
    // 0x81 is undefined in windows-1250 too, so it tells nothing.
    assert.equal(text.guessEncoding(bytesOf('61F581')), 'iso-8859-2');
    assert.equal(text.guessEncoding(bytesOf('61F58A')), 'windows-1250');
  });
});

describe('decode', () => {
  it('drops the one byte-order mark that natjoin skips', () => {
    const cases = [
      {bytes: 'EFBBBF6A', encoding: 'utf-8', text: 'j'},
      {bytes: 'EFBBBFEFBBBF6A', encoding: 'utf-8', text: '\uFEFFj'},
      {bytes: '6AEFBBBF', encoding: 'utf-8', text: 'j\uFEFF'},
      {bytes: 'EFBBBF6A', encoding: 'windows-1250', text: 'j'},
      {bytes: 'EFBBBFEFBBBF6A', encoding: 'windows-1250', text: 'ď»żj'},
    ];
    for (const c of cases) {
      assert.equal(text.decode(bytesOf(c.bytes), c.encoding), c.text,
                   `${c.bytes} in ${c.encoding}`);
    }
  });
});

describe('characters an encoding lacks', () => {
  const cases = [
    {encoding: 'windows-1252', text: 'Győr', first: 'ő', bytes: '4779C59172'},
    {encoding: 'iso-8859-2', text: '5 €', first: '€', bytes: '3520E282AC'},
    {encoding: 'windows-1250', text: 'a😀b', first: '😀',
     bytes: '61F09F988062'},
    {encoding: 'iso-8859-2', text: 'a\uD800b', first: '\uD800',
     bytes: '61EFBFBD62'},
    {encoding: 'utf-8', text: 'a\uDC00b', first: '\uDC00',
     bytes: '61EFBFBD62'},
    {encoding: 'utf-8', text: 'a😀b', first: null, bytes: '61F09F988062'},
  ];
  for (const c of cases) {
    it(`${JSON.stringify(c.text)} in ${c.encoding}`, () => {
      assert.equal(text.unencodable(c.text, c.encoding), c.first);
      assert.equal(hex(text.encode(c.text, c.encoding)), c.bytes);
      assert.equal(text.byteLength(c.text, c.encoding), c.bytes.length / 2);
    });
  }

  it('are written as UTF-8 however many there are', () => {
    const many = `${'ő'.repeat(1000)}a${'😀'.repeat(1000)}`;
    assert.deepEqual(text.encode(many, 'windows-1252'),
                     new TextEncoder().encode(many));
  });
});

describe('showMessage', () => {
  const cases = [
    {encoding: 'utf-8', message: "not a join query: Gy\\xC5\\x91r",
     shown: 'not a join query: Győr'},
    {encoding: 'iso-8859-2', message: "'\\xF5' got instead.",
     shown: "'ő' got instead."},
    {encoding: 'windows-1250', message: '\\x84\\xF5\\x94', shown: '„ő”'},
    {encoding: 'windows-1252', message: '\\xF5', shown: 'õ'},
    // Bytes that are no UTF-8 sequence stay as natjoin wrote them.
    {encoding: 'utf-8', message: "'\\xC5' got", shown: "'\\xC5' got"},
    {encoding: 'utf-8', message: '\\xC5\\xC5\\x91\\x91',
     shown: '\\xC5ő\\x91'},
    // An overlong form, a surrogate and a code point past U+10FFFF.
    ...['\\xC0\\xAF', '\\xED\\xA0\\x80', '\\xF4\\x90\\x80\\x80'].map(
        (message) => ({encoding: 'utf-8', message, shown: message})),
    {encoding: 'utf-8', message: '\\xF0\\x9F\\x98\\x80', shown: '😀'},
    // Bytes below 0x80 are control codes, never shown as characters.
    {encoding: 'iso-8859-2', message: "'\\x0A' \\x0A\\xF5",
     shown: "'\\x0A' \\x0Aő"},
    {encoding: 'utf-8', message: '\\x0A\\xC5\\x91', shown: '\\x0Aő'},
  ];
  for (const c of cases) {
    it(`${c.message} in ${c.encoding}`, () => {
      assert.equal(text.showMessage(c.message, c.encoding), c.shown);
    });
  }
});

describe('byteColumnToIndex', () => {
  const cases = [
    {line: 'Győr,x', column: 1, encoding: 'utf-8', index: 0},
    {line: 'Győr,x', column: 3, encoding: 'utf-8', index: 2},
    // The second byte of 'ő' is within it.
    {line: 'Győr,x', column: 4, encoding: 'utf-8', index: 2},
    {line: 'Győr,x', column: 5, encoding: 'utf-8', index: 3},
    {line: 'Győr,x', column: 5, encoding: 'iso-8859-2', index: 4},
    {line: 'a😀b', column: 6, encoding: 'utf-8', index: 3},
    {line: 'a😀b', column: 6, encoding: 'windows-1250', index: 3},
    {line: 'a€b', column: 3, encoding: 'windows-1250', index: 2},
    {line: 'a€b', column: 5, encoding: 'iso-8859-2', index: 2},
    {line: 'Győr', column: 6, encoding: 'utf-8', index: 4},
    {line: 'Győr', column: 99, encoding: 'utf-8', index: 4},
    {line: '', column: 1, encoding: 'utf-8', index: 0},
  ];
  for (const c of cases) {
    it(`column ${c.column} of ${c.line} in ${c.encoding}`, () => {
      assert.equal(text.byteColumnToIndex(c.line, c.column, c.encoding),
                   c.index);
    });
  }
});

describe('fromUtf16', () => {
  const query = 'join(Győr)\n';
  const le = Buffer.from(query, 'utf16le');
  const be = Buffer.from(le).swap16();
  const cases = [
    {name: 'LE with its mark', bytes: [0xFF, 0xFE, ...le], order: 'utf-16le'},
    {name: 'BE with its mark', bytes: [0xFE, 0xFF, ...be], order: 'utf-16be'},
    {name: 'LE without a mark', bytes: [...le], order: 'utf-16le'},
    {name: 'BE without a mark', bytes: [...be], order: 'utf-16be'},
  ];
  for (const c of cases) {
    it(c.name, () => {
      const bytes = Uint8Array.from(c.bytes);
      assert.equal(text.utf16Order(bytes), c.order);
      assert.deepEqual(text.fromUtf16(bytes), new TextEncoder().encode(query));
    });
  }

  it('leaves single-byte and UTF-8 text alone', () => {
    for (const bytes of ['6A6F696E2841290A', '4779C59172', '4779F572', '61']) {
      assert.equal(text.utf16Order(bytesOf(bytes)), null, bytes);
    }
  });
});
