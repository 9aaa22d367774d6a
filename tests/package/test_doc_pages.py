"""The pages of the user documentation hold together: every relative link of
README.md and docs/ reaches a file and, where it names one, a heading of it;
and the README's first model gives the listing the README shows."""

import os
import re
import subprocess
import sys
import unicodedata
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]


def without_code(text: str) -> str:
    """`text` without its fenced blocks and inline code, where brackets are code."""
    text = re.sub(r"^```.*?^```$", "", text, flags=re.MULTILINE | re.DOTALL)
    return re.sub(r"`[^`]*`", "", text)


def anchor(heading: str) -> str:
    """The anchor a heading gets on GitHub: lower case, its code marks and
    punctuation dropped, each space a hyphen."""
    kept = "".join(c for c in heading.lower()
                   if c in " -_" or unicodedata.category(c)[0] in "LN")
    return kept.replace(" ", "-")


def anchors(page: Path) -> set[str]:
    """The anchors of a page's headings; a repeated one gets -1, -2, ..."""
    text = re.sub(r"^```.*?^```$", "", page.read_text(), flags=re.MULTILINE | re.DOTALL)
    found, count = set(), {}
    for heading in re.findall(r"^#{1,6} (.+)$", text, re.MULTILINE):
        base = anchor(heading)
        found.add(f"{base}-{count[base]}" if base in count else base)
        count[base] = count.get(base, 0) + 1
    return found


def links(page: Path) -> list[str]:
    """The targets of the page's relative links (web addresses left out)."""
    return [target for target in re.findall(r"\]\(([^)\s]+)\)", without_code(page.read_text()))
            if not re.match(r"[a-z]+:", target)]


@pytest.mark.parametrize("page", PAGES, ids=[page.name for page in PAGES])
def test_every_relative_link_reaches_a_file_and_a_heading_of_it(page):
    for target in links(page):
        path, _, fragment = target.partition("#")
        reached = (page.parent / path).resolve() if path else page
        assert reached.is_file(), f"{page.name}: {target}"
        if fragment:
            assert fragment in anchors(reached), f"{page.name}: {target}"


def test_the_readme_links_every_page_of_docs():
    linked = {(ROOT / target.partition("#")[0]).resolve() for target in links(ROOT / "README.md")}
    assert set(PAGES[1:]) <= linked


@pytest.mark.parametrize("heading, expected", [
    ("What `compile` raises", "what-compile-raises"),
    ("Worlds, const classes and protocols", "worlds-const-classes-and-protocols"),
    ("Reading a function's text", "reading-a-functions-text"),
])
def test_anchors_are_made_as_github_makes_them(heading, expected):
    assert anchor(heading) == expected


def test_the_anchors_are_the_headings_outside_code_a_repeated_one_numbered(tmp_path):
    (tmp_path / "a.md").write_text("# A page\n\n## Its part\n\n```\n## not a heading\n```\n\n## Its part\n")
    assert anchors(tmp_path / "a.md") == {"a-page", "its-part", "its-part-1"}


def test_the_first_model_of_the_readme_gives_the_listing_it_shows(tmp_path):
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n## A first model\n", 1)[1].split("\n## ", 1)[0]
    model = section.split("```python\n", 1)[1].split("```", 1)[0]
    shown = re.search(r"^```\n(\$ python -m kestrix\.interpreter (\S+)\n.*?)^```$", section,
                      re.MULTILINE | re.DOTALL)
    name = shown[2]
    assert f"Save this as `{name}`" in section
    (tmp_path / name).write_text(model)
    env = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    env["SKBUILD_EDITABLE_VERBOSE"] = "0"  # a development install may rebuild on import; keep that quiet
    result = subprocess.run([sys.executable, "-m", "kestrix.interpreter", name], capture_output=True, text=True,
                            cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    # The listing on standard output, then the summary on standard error.
    assert f"$ python -m kestrix.interpreter {name}\n{result.stdout}{result.stderr}" == shown[1]
