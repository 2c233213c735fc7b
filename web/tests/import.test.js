// Files that are not query files: what each is taken for, CSV read as a
// relation, and the query file made of such relations.
'use strict';
const assert = require('node:assert/strict');
const {describe, it} = require('node:test');
const text = require('../text.js');
const {csvRelation, guessSeparator, parseCsv, queryFromRelations,
       recognise} = require('../import.js');

const latin1 = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));

describe('recognise', () => {
  const query = 'join(A)\r\n\r\nA(a int)\r\n1\r\n';
  const utf16le = [...Buffer.from(query, 'utf16le')];
  const utf16be = [...Buffer.from(utf16le).swap16()];
  const cases = [
    {name: 'grades.xlsx', bytes: [0x50, 0x4B, 0x03, 0x04, 0x14, 0x00],
     kind: 'spreadsheet', says: 'save each sheet as CSV'},
    {name: 'grades.ods', bytes: [0x50, 0x4B, 0x03, 0x04, 0x14, 0x00],
     kind: 'spreadsheet', says: 'is a spreadsheet'},
    {name: 'queries.zip', bytes: [0x50, 0x4B, 0x03, 0x04, 0x14, 0x00],
     kind: 'spreadsheet', says: 'is a zip or Office file'},
    {name: 'old.xls',
     bytes: [0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0x00],
     kind: 'spreadsheet', says: 'is a spreadsheet'},
    {name: 'u.txt', bytes: [0xFF, 0xFE, ...utf16le], kind: 'utf-16',
     says: 'UTF-16'},
    {name: 'u.txt', bytes: [0xFE, 0xFF, ...utf16be], kind: 'utf-16',
     says: 'UTF-16'},
    {name: 'u.txt', bytes: utf16le, kind: 'utf-16', says: 'UTF-16'},
    {name: 'u.txt', bytes: utf16be, kind: 'utf-16', says: 'UTF-16'},
    {name: 'q.txt', bytes: latin1('\xEF\xBB\xBFjoin(A)\n\nA(a int)\n1\n'),
     kind: null},
    {name: 'q.txt', bytes: latin1(' \r\n\r\n\tJOIN(A)\n'), kind: null},
    // A query file is one, whatever its name says.
    {name: 'q.csv', bytes: latin1('join(A,B)\n'), kind: null},
    {name: 'exam.csv', bytes: latin1('just text'), kind: 'csv',
     says: 'is a CSV file'},
    {name: 'exam.TSV', bytes: latin1('a\tb\n'), kind: 'csv'},
    {name: 'exam.txt', bytes: latin1('sid,"name, full"\r\n1,"Kiss, Anna"\r\n'),
     kind: 'csv'},
    {name: 'exam.txt', bytes: latin1('sid;grade\n1;4,5\n2;3\n'), kind: 'csv'},
    {name: 'exam.txt', bytes: latin1('sid\tgrade\n1\t4\n'), kind: 'csv'},
    {name: 'exam.txt', bytes: latin1('sid,grade\n1\n'), kind: 'other',
     says: 'does not start with a query line such as join(A,B)'},
    {name: 'exam.txt', bytes: latin1('sid,grade\n'), kind: 'other'},
    // A query file without its query line is no CSV.
    {name: 'q.txt', bytes: latin1('Student(sid int, name char(20))\n1,Anna\n'),
     kind: 'other'},
    {name: 'q.txt', bytes: latin1('hello\nworld\n'), kind: 'other'},
    {name: 'q.txt', bytes: latin1('jo'), kind: 'other'},
    {name: 'q.txt', bytes: latin1(' \n\n'), kind: 'other', says: 'is empty'},
    {name: 'q.txt', bytes: [], kind: 'other', says: 'is empty'},
  ];
  for (const c of cases) {
    it(`${c.name}: ${JSON.stringify(Buffer.from(c.bytes).toString('latin1'))
                         .slice(0, 40)}`, () => {
      const found = recognise(c.name, Uint8Array.from(c.bytes));
      if (c.kind === null) {
        assert.equal(found, null);
        return;
      }
      assert.equal(found.kind, c.kind);
      assert.ok(found.message.startsWith(`${c.name} `), found.message);
      if (c.says) assert.ok(found.message.includes(c.says), found.message);
    });
  }

  it('keeps each message one short line, however long the name', () => {
    const name = `${'a'.repeat(300)}.txt`;
    for (const bytes of [[0x50, 0x4B, 0x03, 0x04], [0xFF, 0xFE, 0x61, 0],
                         latin1('a,b\n1,2\n'), latin1('x'), []]) {
      const {message} = recognise(name, Uint8Array.from(bytes));
      assert.ok(message.length <= 200, message);
      assert.ok(!message.includes('\n'), message);
    }
  });
});

describe('parseCsv', () => {
  const cases = [
    {csv: 'a,b\n1,2\n', fields: [['a', 'b'], ['1', '2']], lines: [1, 2]},
    {csv: 'a,b\r\n1,2\r\n', fields: [['a', 'b'], ['1', '2']], lines: [1, 2]},
    {csv: 'a,b\r\n1,2', fields: [['a', 'b'], ['1', '2']], lines: [1, 2]},
    {csv: 'a,"x, ""y"""\n', fields: [['a', 'x, "y"']], lines: [1]},
    {csv: '"two\r\nlines",b\n1,2\n', fields: [['two\r\nlines', 'b'],
                                            ['1', '2']], lines: [1, 3]},
    // A quote within a value, and text after a closing quote, are kept.
    {csv: 'a"b,"c"d\n', fields: [['a"b', 'cd']], lines: [1]},
    {csv: ',\n\n"",x\n', fields: [['', ''], [''], ['', 'x']],
     lines: [1, 2, 3]},
    {csv: 'a\rb\n', fields: [['a\rb']], lines: [1]},
    {csv: '', fields: [], lines: []},
  ];
  for (const c of cases) {
    it(JSON.stringify(c.csv), () => {
      const {records, unclosed} = parseCsv(c.csv, ',');
      assert.deepEqual(records.map((r) => r.fields), c.fields);
      assert.deepEqual(records.map((r) => r.line), c.lines);
      assert.equal(unclosed, 0);
    });
  }

  it('reads a quote that is never closed to the end, and says where', () => {
    const {records, unclosed} = parseCsv('a,b\n"1\n","x\n2,y\n', ',');
    assert.deepEqual(records.map((r) => r.fields),
                     [['a', 'b'], ['1\n', 'x\n2,y\n']]);
    assert.equal(unclosed, 3);
  });
});

describe('guessSeparator', () => {
  const cases = [
    {csv: 'a,b\n1,2\n', separator: ','},
    // Decimal commas, as a Hungarian Excel writes them.
    {csv: 'name;grade\nAnna;4,5\nBela;3,5\n', separator: ';'},
    {csv: 'name\tgrade\nKiss, Anna\t4\n', separator: '\t'},
    {csv: 'a;b,c\n1;2\n3;4\n', separator: ';'},
    // Where two split every line alike, the one of more fields.
    {csv: 'a,b;c;d\n1,2;3;4\n', separator: ';'},
    {csv: 'name\nAnna\n', separator: ','},
    {csv: '"a;b",c\n"1;2",3\n', separator: ','},
  ];
  for (const c of cases) {
    it(JSON.stringify(c.csv), () => {
      assert.equal(guessSeparator(c.csv), c.separator);
    });
  }
});

describe('csvRelation', () => {
  describe('names the relation by the letters of the file name', () => {
    const cases = [
      {file: 'exam.csv', name: 'exam', noted: false},
      {file: 'Grades.CSV', name: 'Grades', noted: false},
      {file: 'exam_2024.csv', name: 'exam', noted: true},
      {file: 'my data.v2.tsv', name: 'mydatav', noted: true},
      {file: '2024.csv', name: 'R', noted: true},
      {file: 'Győr.csv', name: 'Gyr', noted: true},
    ];
    for (const c of cases) {
      it(c.file, () => {
        const relation = csvRelation(c.file, 'a\n1\n');
        assert.equal(relation.name, c.name);
        assert.equal(relation.notes.some((note) =>
          note.startsWith(`${c.file} is the relation ${c.name}:`)), c.noted);
      });
    }
  });

  it('names attributes by letters only, each once, in one note', () => {
    const relation = csvRelation('t.csv',
                                 'student_id,name,,Name,name,2024,ok\n');
    assert.deepEqual(relation.attributes.map((a) => [a.name, a.header]), [
      ['studentid', 'student_id'], ['name', 'name'], ['C', ''],
      ['Name', 'Name'], ['nameE', 'name'], ['F', '2024'], ['ok', 'ok'],
    ]);
    const renames = relation.notes.filter((n) => n.includes('→'));
    assert.deepEqual(renames, [
      'Attributes renamed, as a name holds letters only and no two are ' +
          'alike: "student_id" → studentid, "" → C, "name" → nameE, ' +
          '"2024" → F.',
    ]);
  });

  it('lists a few renamed attributes, and counts the rest', () => {
    const header = Array.from({length: 8}, (_, i) => `c_${i}`).join(',');
    const [note] = csvRelation('t.csv', `${header}\n`).notes
                       .filter((n) => n.includes('→'));
    assert.match(note, /"c_4" → cE, and 3 more\.$/);
  });

  describe('types a column int when its values are digits only', () => {
    const cases = [
      {values: ['1', '22', '', '007'], type: 'int'},
      {values: ['-3', '4'], type: 'char(2)'},
      {values: ['1.5'], type: 'char(3)'},
      {values: ['12', 'x'], type: 'char(2)'},
      {values: ['Győr'], type: 'char(5)'},
      {values: ['Győr'], encoding: 'iso-8859-2', type: 'char(4)'},
      {values: ['a€'], encoding: 'iso-8859-2', type: 'char(4)'},
      {values: ['', ''], type: 'char(1)'},
      {values: [], type: 'char(1)'},
    ];
    for (const c of cases) {
      it(`${JSON.stringify(c.values)} in ${c.encoding || 'utf-8'}`, () => {
        const csv = ['v,w', ...c.values.map((v) => `${v},w`)].join('\n');
        const relation = csvRelation('t.csv', csv, c.encoding);
        assert.equal(relation.attributes[0].type, c.type);
      });
    }
  });

  it('reads ; and TAB files, quotes and CR LF, and keeps every value', () => {
    const cases = [
      {file: 'a.csv', csv: 'sid;grade\r\n1;"4,5"\r\n2;"a ""b"""\r\n'},
      {file: 'a.tsv', csv: 'sid\tgrade\n1\t4,5\n2\ta "b"\n'},
      {file: 'a.txt', csv: '\uFEFFsid,grade\n1,"4,5"\n2,"a ""b"""\n\n'},
    ];
    for (const c of cases) {
      const relation = csvRelation(c.file, c.csv);
      assert.deepEqual(relation.attributes.map((a) => [a.name, a.header]),
                       [['sid', 'sid'], ['grade', 'grade']], c.file);
      assert.deepEqual(relation.rows, [['1', '4,5'], ['2', 'a "b"']], c.file);
    }
  });

  it('splits a .tsv file at TABs, where commas split it as well', () => {
    const csv = 'sid\tname, first\n1\tKiss, Anna\n';
    assert.deepEqual(csvRelation('a.tsv', csv).rows, [['1', 'Kiss, Anna']]);
    assert.deepEqual(csvRelation('a.txt', csv).rows, [['1\tKiss', ' Anna']]);
  });

  it('says what the format makes of values, once a column', () => {
    const csv = 'name,city,note,n\n' +
                'Kiss Anna,Győr,"two\nlines",1\n' +
                'Bela,Pécs,x,2\n' +
                "O'Neil,Szeged,y,3\n" +
                'a@b.org,Eger,z,4\n';
    const {notes, rows} = csvRelation('t.csv', csv);
    assert.deepEqual(notes, [
      'name: 2 values hold bytes that separate values as \',\' does, so ' +
          'each is read as several; the first: a blank in "Kiss Anna" ' +
          '(line 2).',
      'city: 2 values hold bytes that separate values as \',\' does, so ' +
          'each is read as several; the first: \'ő\' (not ASCII) in "Győr" ' +
          '(line 2).',
      'note: 1 value holds a line break, which ends the row in a query ' +
          'file: "two\\nlines" (line 2).',
    ]);
    assert.deepEqual(rows[0], ['Kiss Anna', 'Győr', 'two\nlines', '1']);
  });

  it('counts rows of more or fewer values, and leaves empty lines out', () => {
    const csv = '\r\na,b,c\r\n1,2,3\r\n1,2\r\n\r\n1,2,3,4\r\n1\r\n\r\n';
    const {notes, rows} = csvRelation('t.csv', csv);
    assert.deepEqual(notes, [
      '1 empty line left out, on line 5: an empty line ends a relation in ' +
          'a query file.',
      '1 row has more values than the 3 attributes, on line 6: the extra ' +
          'values are kept, and the values a join appends land after them.',
      '2 rows have fewer values than the 3 attributes, the first on line ' +
          '4: a missing value never matches in a join.',
    ]);
    assert.deepEqual(rows, [['1', '2', '3'], ['1', '2'], ['1', '2', '3', '4'],
                            ['1']]);
  });

  it('warns of a file of a header only', () => {
    const relation = csvRelation('exam.csv', 'sid,grade\r\n');
    assert.deepEqual(relation.rows, []);
    assert.deepEqual(relation.notes, [
      'exam has a header but no rows: a relation without rows takes the ' +
          'next relation block as its rows, so add a row or leave it out.',
    ]);
  });

  it('gives an empty file one attribute, so that its head line reads', () => {
    const relation = csvRelation('exam.csv', '\n');
    assert.deepEqual(relation.attributes,
                     [{name: 'A', type: 'char(1)', header: ''}]);
    assert.deepEqual(relation.notes, [
      'exam.csv is empty: the relation has one attribute, A, and no rows.',
    ]);
  });

  it('says where a quote is not closed', () => {
    const {notes} = csvRelation('t.csv', 'a,b\n1,"x\n2,y\n');
    assert.ok(notes.includes('The quote that opens a value on line 2 is not ' +
                             'closed: the rest of the file is that value; ' +
                             'close it.'), notes.join('\n'));
  });
});

describe('queryFromRelations', () => {
  it('writes two CSV files as a query file', () => {
    const students = csvRelation('students.csv',
                                 'sid,name\r\n1,Kiss Anna\r\n2,Győr\r\n');
    const exams = csvRelation('exam_2024.csv', 'sid;grade\n1;5\n2;4,5\n');
    const {text: query, notes} = queryFromRelations([students, exams]);
    assert.equal(query,
                 'join(students,exam)\n' +
                 '\n' +
                 'students(sid int, name char(9))\n' +
                 '1,Kiss Anna\n' +
                 '2,Győr\n' +
                 '\n' +
                 'exam(sid int, grade char(3))\n' +
                 '1,5\n' +
                 '2,4,5\n');
    assert.deepEqual(notes, []);
    assert.equal(text.unencodable(query, 'utf-8'), null);
  });

  it('names relations of the same name apart, and says so', () => {
    const relation = (name) =>
        ({name, attributes: [{name: 'a', type: 'int'}], rows: [['1']]});
    const {text: query, notes} = queryFromRelations([
      relation('tC'), relation('t'), relation('t'), relation('t'),
      relation('T'),
    ]);
    assert.equal(query.split('\n')[0], 'join(tC,t,tCC,tD,T)');
    assert.deepEqual(query.split('\n').filter((l) => l.endsWith('(a int)')),
                     ['tC(a int)', 't(a int)', 'tCC(a int)', 'tD(a int)',
                      'T(a int)']);
    assert.deepEqual(notes, [
      'Relations renamed, as no two may share a name: t → tCC, t → tD (the ' +
          'letter is the relation\'s place in the join line).',
    ]);
  });
});
