#!/usr/bin/env python3
"""Opens every Word and PowerPoint file the tests left in one folder with real readers.

Usage: check_office_files.py <folder> [<artifacts folder>]

Each file <name>.docx or <name>.pptx comes with <name>.<ext>.expect.json: the texts its PDF
must show, the Word tables that hold facts, optionally an artifact name under which the first
pages of its PDF are saved as pictures, pairs of words of which the first must be drawn wholly
above the second (what must not overlap), and for Word files the headings its PDF's outline
must hold.

- LibreOffice converts all files of a kind to PDF in one call, with the input filter forced:
  without it a file that is not a package at all is "converted" as plain text, and the exit
  status is 0 even when a file could not be loaded, so each PDF is looked for and read back
  with pdftotext instead.
- Every file is a ZIP archive whose entries all pass their CRC check.
- The words of each pair are looked up by their boxes (pdftotext -bbox): on every page
  that shows both, every box of the first ends above every box of the second.
- Each number the file expects whole stands on one line of the PDF's text, not run on into
  more digits: a table column that splits it fails.
- LibreOffice makes the PDF's outline (bookmarks) from Word's heading styles: its titles,
  read with qpdf, must be the expected headings in order.
- python-docx opens every Word file: paragraph 0 is bold 20 pt, paragraph 1 is 9 pt in
  colour 666666, every row of a facts table has two cells, each expected heading is a
  paragraph in a "Heading" style, and the footer holds "Page" and its number field.

Exits 0 when every check passed, 1 when one failed, 77 (skipped) when no reader is
installed or there is no file to check. With TOLVANE_OFFICE_FILES_EXPECTED=1 (the whole test
run, where the tests that write them always run first) no file to check is a failure.
"""
import html
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIPPED = 77
FILTERS = {".docx": "MS Word 2007 XML", ".pptx": "Impress MS PowerPoint 2007 XML"}
# A LibreOffice start takes seconds, and much longer on a loaded machine.
CONVERT_TIMEOUT = 1200


def collapsed(text):
    return re.sub(r"\s+", " ", text).strip()


def expectations(path):
    side = path.with_name(path.name + ".expect.json")
    if not side.exists():
        return {"texts": [], "facts_tables": [], "artifact": ""}
    return json.loads(side.read_text(encoding="utf-8"))


def convert(files, suffix, work, failures):
    """Converts the files of one kind in one LibreOffice call; returns the folder of PDFs."""
    out = work / suffix.lstrip(".")
    out.mkdir()
    profile = (work / "profile").as_uri()
    command = ["soffice", "--headless", "--norestore", "--nolockcheck", f"-env:UserInstallation={profile}",
               f"--infilter={FILTERS[suffix]}", "--convert-to", "pdf", "--outdir", str(out)]
    command += [str(f) for f in files]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=CONVERT_TIMEOUT)
        log = run.stdout + run.stderr
    except subprocess.TimeoutExpired as e:
        failures.append(f"LibreOffice did not finish converting the {suffix} files in {CONVERT_TIMEOUT} s")
        log = str(e)
    for line in log.splitlines():
        if "Error" in line or "error" in line:
            print("soffice:", line)
    return out


def check_pdf(source, pdf, expect, artifacts, failures):
    if not pdf.exists() or pdf.stat().st_size == 0:
        failures.append(f"{source.name}: LibreOffice could not load it (no PDF was made)")
        return
    run = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"{source.name}: pdftotext failed on its PDF: {run.stderr.strip()}")
        return
    shown = collapsed(run.stdout)
    for text in expect.get("texts", []):
        if collapsed(text) not in shown:
            failures.append(f"{source.name}: its PDF does not show {text!r}; it shows:\n{run.stdout[:2000]}")
    for number in expect.get("whole", []):
        if not whole_on_a_line(run.stdout, number):
            failures.append(f"{source.name}: its PDF does not hold {number!r} whole on one line; it shows:\n"
                            f"{run.stdout[:3000]}")
    for upper, lower in expect.get("above", []):
        check_above(source, pdf, upper, lower, failures)
    if expect.get("outline") and source.suffix == ".docx":
        check_outline(source, pdf, expect["outline"], failures)
    artifact = expect.get("artifact")
    if artifact and artifacts:
        artifacts.mkdir(parents=True, exist_ok=True)
        pages = max(1, int(expect.get("artifact_pages", 1)))
        for n in range(1, pages + 1):
            name = artifact if n == 1 else f"{artifact}-{n}"
            page = subprocess.run(["pdftoppm", "-png", "-r", "80", "-f", str(n), "-l", str(n), "-singlefile", str(pdf),
                                   str(artifacts / name)], capture_output=True, text=True)
            if page.returncode != 0:
                if n == 1:
                    failures.append(f"{source.name}: pdftoppm could not draw page 1: {page.stderr.strip()}")
                break
            print(f"{source.name}: page {n} saved as {artifacts / (name + '.png')}")
        shutil.copyfile(source, artifacts / ("report-sample" + source.suffix))


def whole_on_a_line(text, number):
    pattern = re.compile(r"(?<![\d.,])" + re.escape(number) + r"(?![\d.,])")
    return any(pattern.search(line) for line in text.splitlines())


WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>')


def word_boxes(pdf):
    """Per page, the (yMin, yMax) of each word, by its text (y grows down the page)."""
    run = subprocess.run(["pdftotext", "-bbox", str(pdf), "-"], capture_output=True, text=True)
    pages = []
    for page in run.stdout.split("<page ")[1:]:
        words = {}
        for m in WORD.finditer(page):
            text = html.unescape(m.group(5))
            words.setdefault(text, []).append((float(m.group(2)), float(m.group(4))))
        pages.append(words)
    return pages


def check_above(source, pdf, upper, lower, failures):
    both = 0
    for n, words in enumerate(word_boxes(pdf), start=1):
        if upper not in words or lower not in words:
            continue
        both += 1
        lowest_upper = max(y_max for _, y_max in words[upper])
        highest_lower = min(y_min for y_min, _ in words[lower])
        if lowest_upper > highest_lower:
            failures.append(f"{source.name}: on page {n} {lower!r} (top {highest_lower:.1f}) overlaps "
                            f"{upper!r} (bottom {lowest_upper:.1f})")
    if both == 0:
        failures.append(f"{source.name}: no page of its PDF shows both {upper!r} and {lower!r}")


def outline_titles(items):
    for item in items:
        yield item.get("title", "")
        yield from outline_titles(item.get("kids", []))


def check_outline(source, pdf, expected, failures):
    run = subprocess.run(["qpdf", "--json", "--json-key=outlines", str(pdf)], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"{source.name}: qpdf could not read its PDF's outline: {run.stderr.strip()}")
        return
    titles = list(outline_titles(json.loads(run.stdout).get("outlines", [])))
    if titles != expected:
        failures.append(f"{source.name}: its PDF's outline is {titles}, not the headings {expected}")


def check_with_libreoffice(files, artifacts, failures):
    with tempfile.TemporaryDirectory(prefix="tolvane-office-check-") as tmp:
        work = pathlib.Path(tmp)
        for suffix in FILTERS:
            of_kind = [f for f in files if f.suffix == suffix]
            if not of_kind:
                continue
            out = convert(of_kind, suffix, work, failures)
            for f in of_kind:
                check_pdf(f, out / (f.stem + ".pdf"), expectations(f), artifacts, failures)
        print(f"LibreOffice: {len(files)} files converted and read back")


def check_with_python_docx(docx, files, failures):
    for f in files:
        if f.suffix != ".docx":
            continue
        try:
            doc = docx.Document(str(f))
        except Exception as e:  # the reader's own refusal is the finding
            failures.append(f"{f.name}: python-docx cannot open it: {e}")
            continue
        paragraphs = doc.paragraphs
        if len(paragraphs) < 2 or not paragraphs[0].runs or not paragraphs[1].runs:
            failures.append(f"{f.name}: python-docx finds no title and subtitle runs")
            continue
        title, subtitle = paragraphs[0].runs[0], paragraphs[1].runs[0]
        if title.bold is not True or title.font.size is None or title.font.size.pt != 20:
            failures.append(f"{f.name}: paragraph 0 is not bold 20 pt ({title.bold}, {title.font.size})")
        if subtitle.font.size is None or subtitle.font.size.pt != 9 or str(subtitle.font.color.rgb) != "666666":
            failures.append(f"{f.name}: paragraph 1 is not 9 pt in 666666 ({subtitle.font.size}, {subtitle.font.color.rgb})")
        expect = expectations(f)
        styles = {p.text: p.style.name for p in paragraphs}
        for heading in expect.get("outline", []):
            if not styles.get(heading, "").startswith("Heading"):
                failures.append(f"{f.name}: the heading {heading!r} is in the style {styles.get(heading)!r}")
        if expect.get("outline"):
            footer = doc.sections[0].footer
            xml = footer._element.xml if footer is not None else ""
            if "Page" not in xml or "PAGE" not in xml:
                failures.append(f"{f.name}: its footer holds no page number")
        for index in expect.get("facts_tables", []):
            if index >= len(doc.tables):
                failures.append(f"{f.name}: python-docx finds no table {index}")
                continue
            widths = [len(row.cells) for row in doc.tables[index].rows]
            if not widths or any(w != 2 for w in widths):
                failures.append(f"{f.name}: facts table {index} has rows of {widths} cells")
    print(f"python-docx: {sum(1 for f in files if f.suffix == '.docx')} Word files opened")


def main():
    folder = pathlib.Path(sys.argv[1])
    artifacts = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
    files = sorted(p for p in folder.glob("*") if p.suffix in FILTERS) if folder.is_dir() else []
    if not files:
        if os.environ.get("TOLVANE_OFFICE_FILES_EXPECTED") == "1":
            print(f"FAILED: the tests that write Word and PowerPoint files ran, but left none in {folder}")
            return 1
        print(f"skipped: no Word or PowerPoint file was left in {folder} by the tests before this check")
        return SKIPPED
    failures = []
    for f in files:
        try:
            with zipfile.ZipFile(f) as archive:
                bad = archive.testzip()
            if bad:
                failures.append(f"{f.name}: the entry {bad} fails its CRC check")
        except zipfile.BadZipFile as e:
            failures.append(f"{f.name}: not a ZIP archive: {e}")
    readers = 0
    if shutil.which("soffice") and shutil.which("pdftotext"):
        readers += 1
        check_with_libreoffice(files, artifacts, failures)
    else:
        print("skipped LibreOffice: soffice or pdftotext is not installed "
              "(Debian: libreoffice-writer-nogui, libreoffice-impress-nogui, poppler-utils)")
    try:
        import docx
    except ImportError:
        print("skipped python-docx: not installed for this python3 (Debian: python3-docx)")
    else:
        readers += 1
        check_with_python_docx(docx, files, failures)
    if readers == 0:
        return SKIPPED
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(files)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
