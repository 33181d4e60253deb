// Writes npm-xlsx.xlsx, npm-xlsx.xlsb and npm-xlsx.xls from first_sheet.csv and
// second_sheet.csv: dates as serial numbers in a date format, numbers as numbers, other
// cells as strings, empty cells left out. Run by make_fixtures.sh.
const fs = require("fs");
const path = require("path");
const XLSX = require("xlsx");

const dir = process.argv[2];

function serial(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?: (\d{2}):(\d{2}):(\d{2}))?$/.exec(text);
  if (!m) return null;
  const t = Date.UTC(+m[1], +m[2] - 1, +m[3], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
  return { v: (t - Date.UTC(1899, 11, 30)) / 86400000, z: m[4] ? "yyyy-mm-dd hh:mm:ss" : "yyyy-mm-dd" };
}

function sheetOf(file) {
  const lines = fs.readFileSync(path.join(dir, file), "utf8").trim().split("\n");
  const ws = {};
  lines.forEach((line, r) => {
    line.split(",").forEach((text, c) => {
      if (text === "") return;
      const ref = XLSX.utils.encode_cell({ r, c });
      const date = r > 0 ? serial(text) : null;
      if (date) ws[ref] = { t: "n", v: date.v, z: date.z };
      else if (r > 0 && text.trim() !== "" && !isNaN(Number(text))) ws[ref] = { t: "n", v: Number(text) };
      else ws[ref] = { t: "s", v: text };
    });
  });
  ws["!ref"] = XLSX.utils.encode_range({ s: { r: 0, c: 0 }, e: { r: lines.length - 1, c: lines[0].split(",").length - 1 } });
  return ws;
}

const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, sheetOf("first_sheet.csv"), "Flows");
XLSX.utils.book_append_sheet(wb, sheetOf("second_sheet.csv"), "Counts");
for (const [ext, bookType] of [["xlsx", "xlsx"], ["xlsb", "xlsb"], ["xls", "biff8"]])
  XLSX.writeFile(wb, path.join(dir, "npm-xlsx." + ext), { bookType });
