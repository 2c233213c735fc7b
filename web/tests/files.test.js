// Files as people bring them: Latin-2 text shown, edited and kept in its
// own bytes, CSV files imported as relations, and a spreadsheet or a
// UTF-16 file told for what it is.
'use strict';
const assert = require('node:assert/strict');
const {describe, it} = require('node:test');
const {downloadOf, idle, openPage, pickFiles, siteAndBrowser} =
    require('./browser.js');

const openFiles = (page, files) => pickFiles(page, files);
const savedQuery = (page) => downloadOf(page, '#save-query');

// Hungarian names in single-byte Latin-2: ő is 0xF5, ű 0xFB, Ő 0xD5.
const latin2 = Buffer.from(
    'join(V,H)\n\nV(v int, nev char(20))\n1,Gy\xF5r\n2,T\xFBz \xD5\n\n' +
    'H(v int, ho int)\n1,5\n', 'latin1');

describe('files in their encodings, CSV files and others', {timeout: 300000}, () => {
  const site = siteAndBrowser();

  it('shows, edits and runs a Latin-2 file in its own bytes', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFiles(page, [['varos.txt', latin2]]);
    assert.equal(await page.inputValue('#encoding'), 'iso-8859-2');
    assert.match(await page.inputValue('#query'), /1,Győr\n2,Tűz Ő\n/);
    // Check's message shows the file's characters, not \xF5.
    await page.click('#check');
    await idle(page);
    const findings = await page.$$eval('#findings li', (items) =>
        items.map((item) => item.textContent).join('\n'));
    assert.match(findings, /ő/);
    assert.doesNotMatch(findings, /\\x[89A-F][0-9A-F]/);
    // Typed text keeps the file's encoding.
    await page.click('#query');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('2,ő\n');
    const saved = await savedQuery(page);
    assert.equal(saved.name, 'varos.txt');
    assert.deepEqual(saved.bytes,
                     Buffer.concat([latin2, Buffer.from('2,\xF5\n', 'latin1')]));
    await page.click('#run');
    await idle(page);
    // Bytes from 0x80 separate values, as on the command line.
    assert.match(await page.textContent('#output'), /^1,Gy,r\n2,T,z,,\n$/m);
    noErrors();
  });

  // The choice of encoding is the user's, and is remembered for the file.
  it('shows a file in the encoding chosen, and remembers it', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFiles(page, [['varos.txt', latin2]]);
    await page.selectOption('#encoding', 'windows-1252');
    assert.match(await page.inputValue('#query'), /1,Gyõr\n2,Tûz Õ\n/);
    await openFiles(page, [['other.txt', Buffer.from('join(A)\n')]]);
    await openFiles(page, [['varos.txt', latin2]]);
    assert.equal(await page.inputValue('#encoding'), 'windows-1252');
    const saved = await savedQuery(page);
    assert.deepEqual(saved.bytes, latin2);
    noErrors();
  });

  it('shows the characters of a UTF-8 file in messages, and bytes of half a one', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFiles(page, [['zurich.txt', Buffer.from(
        'join(A)\n\nA(v char(9))\nZürich\n')]]);
    assert.equal(await page.inputValue('#encoding'), 'utf-8');
    await page.click('#check');
    await idle(page);
    const findings = await page.$$eval('#findings li', (items) =>
        items.map((item) => item.textContent).join('\n'));
    // Half a character stays a byte.
    assert.match(findings, /'\\xC3' ends a value just as ',' does: 'Zürich' is read as/);
    noErrors();
  });

  // Two CSV files, one with ';' and quotes, become a query file that
  // joins them; its text is shown for editing before it runs.
  it('imports CSV files as relations of a new query file', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await openFiles(page, [
      ['students.csv', Buffer.from('sid,name\n1,Anna\n2,Bela\n')],
      ['exams.csv', Buffer.from('sid;grade\r\n1;5\r\n"2";4\r\n')],
    ]);
    assert.equal(await page.textContent('#file-name'), 'imported.txt');
    assert.equal(await page.inputValue('#query'),
                 'join(students,exams)\n\nstudents(sid int, name char(4))\n' +
                 '1,Anna\n2,Bela\n\nexams(sid int, grade int)\n1,5\n2,4\n');
    assert.match(await page.textContent('#status'),
                 /^Imported students\.csv, exams\.csv as 2 relations\. The types are guessed: check the head lines, then Run\.$/);
    await page.click('#run');
    await idle(page);
    const rows = await page.$$eval('#result-table tr', (rows) =>
        rows.map((row) => [...row.cells].map((cell) =>
            cell.firstChild ? cell.firstChild.textContent : '')));
    assert.deepEqual(rows, [['sid', 'name', 'grade'], ['1', 'Anna', '5'],
                            ['2', 'Bela', '4']]);
    noErrors();
  });

  // What each file is, said in a line, with what to do.
  const others = [
    {name: 'grades.xlsx', bytes: Buffer.from('PK\x03\x04\x14\x00\x06\x00', 'latin1'),
     status: /^grades\.xlsx is a spreadsheet, not a text file: save each sheet as CSV/},
    {name: 'notes.txt', bytes: Buffer.from('Student(sid int)\n1\n'),
     status: /^notes\.txt does not start with a query line such as join\(A,B\)/},
  ];
  for (const {name, bytes, status} of others) {
    it(`says what ${name} is`, async () => {
      const {page, noErrors} = await openPage(site.browser, site.server.url);
      await openFiles(page, [[name, bytes]]);
      const said = await page.textContent('#status');
      assert.match(said, status);
      assert.ok(said.length <= 200, said);
      assert.deepEqual(await page.$$eval('#status-actions button',
                                         (buttons) => buttons.map((b) => b.textContent)),
                       ['Help']);
      noErrors();
    });
  }

  // Help opens by its button, with the focus on its heading; an example
  // loads into the editor under its own name and closes the help.
  it('loads an example of the help into the editor', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    await page.click('#help-button');
    assert.equal(await page.isVisible('#help'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id),
                 'help-heading');
    const example = await page.$eval('.load-example[data-name="no-paren.txt"]',
        (button) => document.getElementById(button.dataset.example).textContent);
    await page.click('.load-example[data-name="no-paren.txt"]');
    assert.equal(await page.isHidden('#help'), true);
    assert.equal(await page.textContent('#file-name'), 'no-paren.txt');
    assert.equal(await page.inputValue('#query'), example);
    await page.click('#run');
    await idle(page);
    assert.match(await page.textContent('#output'),
                 /^no-paren\.txt:\d+:\d+: Format error: /m);
    noErrors();
  });

  it('converts a UTF-16 file from Notepad to UTF-8', async () => {
    const {page, noErrors} = await openPage(site.browser, site.server.url);
    const text = 'join(A)\r\n\r\nA(nev char(9))\r\nGyőr\r\n';
    await openFiles(page, [['notepad.txt', Buffer.concat([
      Buffer.from([0xFF, 0xFE]), Buffer.from(text, 'utf16le')])]]);
    assert.match(await page.textContent('#status'), /^notepad\.txt is UTF-16 text/);
    await page.click('#status-actions button:text("Convert to UTF-8")');
    assert.equal(await page.inputValue('#encoding'), 'utf-8');
    assert.equal(await page.inputValue('#query'), text.replace(/\r\n/g, '\n'));
    const saved = await savedQuery(page);
    assert.deepEqual(saved.bytes, Buffer.from(text));
    noErrors();
  });
});
