#!/usr/bin/env python3
"""Names that would meet in a batched build (TOLVANE_BATCHED_BUILD).

A batch is one translation unit that includes several source files of one target, in an
order that shifts whenever a file is added or removed; their anonymous namespaces then
become one. This lists, per target, every name declared at the top of an anonymous
namespace that another file of the same target declares there too (within the same named
namespace), and every type so declared that a header declares in that named namespace:
either may stop a batch from building, or quietly change which function a call picks.
Exits 1 when it lists any. It reads declarations, not lookups: a using-declaration or a
file-wide using-directive of one file that changes what a name of another means is found
only by compiling every file of each target in one batch (configure with
-DTOLVANE_BATCHED_BUILD=ON -DTOLVANE_BATCH_SIZE=1000).

    python3 scripts/batch-names-check.py [checkout]
"""
import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)


def targets():
    """The batched targets: each a name and its source files, as the CMake files gather them."""
    src, tests = ROOT / "src", ROOT / "tests"
    out = {"tolvane_core": [p for d in ("core", "core/csv", "core/memory", "core/concurrency")
                            for p in sorted((src / d).glob("*.cpp"))],
           "tolvane_server": sorted((src / "api").glob("*.cpp")),
           "tolvane_routes": sorted((src / "api" / "routes").rglob("*.cpp")),
           "tolvane_desktop": sorted((src / "desktop").glob("*.cpp")),
           "tolvane_testing": sorted((tests / "support").glob("*.cpp"))}
    for d in sorted((src / "services").iterdir()):
        if d.is_dir():
            out[f"svc_{d.name}"] = sorted(d.rglob("*.cpp"))
    for d in sorted((tests / "unit").iterdir()):
        if d.is_dir():
            out[f"unit_{d.name}"] = sorted(d.glob("*.cpp"))
    return {name: files for name, files in out.items() if len(files) > 1}


def code_of(text):
    """The text with comments, string and character literals and preprocessor lines blanked."""
    text = re.sub(r'R"([^(\s]*)\((?:.|\n)*?\)\1"', '""', text)
    pattern = re.compile(r'//[^\n]*|/\*(?:.|\n)*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|^[ \t]*#[^\n]*(?:\\\n[^\n]*)*',
                         re.M)
    return pattern.sub(lambda m: "\n" * m.group(0).count("\n") + ("\"\"" if m.group(0).startswith('"') else " "), text)


TYPE = re.compile(r'^(?:template\s*<[^{;]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)')
ALIAS = re.compile(r'^(?:template\s*<[^{;]*>\s*)?using\s+([A-Za-z_]\w*)\s*=\s*(.*)$')
CALLABLE = re.compile(r'([A-Za-z_]\w*)\s*(?:<[^()]*>)?\s*\(')
VARIABLE = re.compile(r'([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*(?:=|\{|$)')
SKIPPED = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "static_assert", "operator",
           "TEST", "TEST_F", "TEST_P", "TYPED_TEST", "INSTANTIATE_TEST_SUITE_P", "TYPED_TEST_SUITE"}


def declarations(path):
    """(named namespace, kind, name, is_anonymous) of each declaration at the top of a namespace."""
    code = code_of(path.read_text(encoding="utf-8", errors="replace"))
    out = []
    stack = []  # one entry per open brace: ("ns", name) / ("anon", None) / ("other", None)
    statement = ""
    i = 0
    while i < len(code):
        c = code[i]
        at_top = all(kind != "other" for kind, _ in stack)
        if c == "{":
            head = " ".join(statement.split())
            m = re.match(r'^(?:inline\s+)?namespace\s*([\w:]*)$', head)
            if m is not None and at_top:
                stack.append(("anon", None) if not m.group(1) else ("ns", m.group(1)))
            else:
                if at_top:
                    record(out, stack, head, path)
                stack.append(("other", None))
            statement = ""
        elif c == "}":
            if stack:
                stack.pop()
            statement = ""
        elif c == ";":
            if at_top:
                record(out, stack, " ".join(statement.split()), path)
            statement = ""
        elif at_top:
            statement += c
        i += 1
    return out


def record(out, stack, head, path):
    if not head or head.startswith(("extern", "friend", "namespace", "using namespace", "static_assert")):
        return
    anonymous = any(kind == "anon" for kind, _ in stack)
    namespace = "::".join(name for kind, name in stack if kind == "ns")
    head = re.sub(r'\[\[[^\]]*\]\]', '', head).strip()
    m = ALIAS.match(head)
    if m:
        # The same alias declared twice is one declaration.
        out.append((namespace, "alias of " + m.group(2), m.group(1), anonymous))
        return
    m = TYPE.match(head)
    if m:
        out.append((namespace, "type", m.group(1), anonymous))
        return
    if head.startswith("using "):
        return
    m = CALLABLE.search(head)
    if m and m.group(1) not in SKIPPED:
        # A member defined out of its class ("Hub::get(") names no namespace member.
        if "operator" not in head[: m.end()] and not head[: m.start(1)].endswith("::"):
            out.append((namespace, "function", m.group(1), anonymous))
        return
    m = VARIABLE.search(head)
    if m and m.group(1) not in SKIPPED:
        out.append((namespace, "variable", m.group(1), anonymous))


# Functions overloaded on purpose in every file of a target: the body readers find each
# route body's shape by overload resolution on std::type_identity<T>.
OVERLOADED = {"body_shape"}


def header_types():
    """(named namespace, type name) of every type a header of the checkout declares at the top of a namespace."""
    found = defaultdict(set)
    for header in list((ROOT / "src").rglob("*.hpp")) + list((ROOT / "tests" / "support").glob("*.hpp")):
        for namespace, kind, name, anonymous in declarations(header):
            if (kind == "type" or kind.startswith("alias of ")) and not anonymous:
                found[(namespace, name)].add(header.relative_to(ROOT))
    return found


def main():
    headers = header_types()
    faults = 0
    for target, files in targets().items():
        seen = defaultdict(set)
        for path in files:
            for namespace, kind, name, anonymous in declarations(path):
                if anonymous:
                    seen[(namespace, name)].add((path.relative_to(ROOT), kind))
        for (namespace, name), where in sorted(seen.items()):
            files_of = sorted({str(p) for p, _ in where})
            kinds_of = {k for _, k in where}
            clash = (sorted(str(h) for h in headers.get((namespace, name), ()))
                     if any(k == "type" or k.startswith("alias of ") for k in kinds_of) else [])
            same_alias = len(kinds_of) == 1 and next(iter(kinds_of)).startswith("alias of ")
            # Overloads a template picks by a tag argument are meant to share their name.
            if name in OVERLOADED or (same_alias and not clash):
                continue
            if len(files_of) > 1 or clash:
                faults += 1
                kinds = "/".join(sorted({k for _, k in where}))
                print(f"{target}: {namespace}::{name} ({kinds}) in {', '.join(files_of)}"
                      + (f"; declared by {', '.join(clash)}" if clash else ""))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
