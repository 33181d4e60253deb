import { describe, expect, it } from 'vitest';
import { dateText, sentence, splitLines, stampDate, words } from './text';

describe('dateText', () => {
  const early = new Date(0);
  early.setUTCFullYear(812, 5, 7);
  it.each([
    ['the last millisecond of a UTC day', Date.UTC(2020, 11, 31, 23, 59, 59, 999), '2020-12-31'],
    ['midnight UTC starts the next day', Date.UTC(2021, 0, 1), '2021-01-01'],
    ['a leap day', Date.UTC(2024, 1, 29, 12), '2024-02-29'],
    ['a year before 1000 keeps four digits', early.getTime(), '0812-06-07'],
  ])('%s', (_, ms, want) => {
    expect(dateText(ms)).toBe(want);
    expect(dateText(new Date(ms))).toBe(want);
  });

  it('is the UTC date, not the local one', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'America/Toronto';
    try {
      // 23:30 in Toronto is already the next day in UTC.
      expect(dateText(new Date('2020-06-30T23:30:00-04:00'))).toBe('2020-07-01');
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  it('refuses an invalid date with a sentence', () => {
    expect(() => dateText(new Date(NaN))).toThrow('A date text needs a valid date.');
  });
});

describe('stampDate', () => {
  it.each([
    ['a plain day', '2020-01-05', '2020-01-05'],
    ['a day and hour with a blank', '2020-01-05 23:59:59', '2020-01-05'],
    ['a "T" and fraction of a second', '2020-01-05T10:00:00.250', '2020-01-05'],
    ['a "Z" is not applied', '2020-01-05T23:00:00Z', '2020-01-05'],
    ['an offset is not applied', '2020-01-05T23:00:00-05:00', '2020-01-05'],
    ['an offset east of UTC near midnight', '2020-01-05T00:30+02:00', '2020-01-05'],
    ['short month and day fields', '2020-1-5 0:00', '2020-01-05'],
    ['white space around it, a no-break space too', '\u00a0 2020-01-05 \n', '2020-01-05'],
    ['a leap day', '2024-02-29', '2024-02-29'],
    ['no leap day in 1900', '1900-02-29', undefined],
    ['a day the month lacks', '2021-04-31', undefined],
    ['month 13', '2021-13-01', undefined],
    ['hour 24', '2021-01-01 24:00', undefined],
    ['text after the stamp', '2021-01-01 junk', undefined],
    ['a day-first date', '05/01/2020', undefined],
    ['an offset without a time', '2020-01-05+02:00', undefined],
    ['empty', '', undefined],
  ])('%s', (_, stamp, want) => {
    expect(stampDate(stamp)).toBe(want);
  });
});

describe('splitLines', () => {
  it.each([
    ['LF lines with a final ending', 'a\nb\n', ['a', 'b'], ['a', 'b', '']],
    ['CRLF lines, the last without an ending', 'a\r\nb', ['a', 'b'], ['a', 'b']],
    ['a lone CR ending the text', 'a\r\nb\r', ['a', 'b'], ['a', 'b']],
    ['a lone CR inside a line stays in it', 'a\rb\n', ['a\rb'], ['a\rb', '']],
    ['empty lines inside are kept', 'a\n\n\r\nb', ['a', '', '', 'b'], ['a', '', '', 'b']],
    ['one line ending only', '\r\n', [''], ['', '']],
    ['an empty text', '', [], ['']],
  ])('%s', (_, text, want, kept) => {
    expect(splitLines(text)).toEqual(want);
    expect(splitLines(text, { keepLastEmpty: true })).toEqual(kept);
  });
});

describe('words', () => {
  it.each([
    ['blanks and tabs, at either end too', '  :Gauge\tMain  Station ', {}, [':Gauge', 'Main', 'Station']],
    ['a no-break space and a next-line character part words', 'a\u00a0b\u0085c\u3000d', {}, ['a', 'b', 'c', 'd']],
    ['a byte-order mark is no white space', '\ufeffa b', {}, ['\ufeffa', 'b']],
    ['commas stay in words unless asked', 'a, b,c', {}, ['a,', 'b,c']],
    ['commas part words when asked', ':Data, RAINFALL ,,mm', { commas: true }, [':Data', 'RAINFALL', 'mm']],
    ['only white space', ' \t\r\n', {}, []],
  ])('%s', (_, text, options, want) => {
    expect(words(text, options)).toEqual(want);
  });
});

describe('sentences made of server texts', () => {
  it.each([
    ['it is shown only when you open it in the editor.', 'it is shown only when you open it in the editor.'],
    ['the file is gone ', 'the file is gone.'],
    ['Really?', 'Really?'],
    ['', ''],
  ])('%j ends in one full stop', (text, expected) => expect(sentence(text)).toBe(expected));
});
