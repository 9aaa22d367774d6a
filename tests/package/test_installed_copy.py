"""The suite stops where the kestrix it would test is no install of this
checkout: each file that differs, is missing, or is the same is told as such."""

from installed_copy import files_unlike


def _package(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


def test_an_install_is_told_from_the_source_file_by_file(tmp_path):
    source = _package(tmp_path / "src", {"__init__.py": "", "cli/run.py": "new = 1\n", "cli/stage.py": "step = ''\n",
                                         "data.txt": "not Python\n"})
    alike = _package(tmp_path / "alike", {"__init__.py": "", "cli/run.py": "new = 1\n", "cli/stage.py": "step = ''\n",
                                          "extra.py": "kept = 1\n"})
    older = _package(tmp_path / "older", {"__init__.py": "", "cli/run.py": "old = 1\n", "data.txt": "other\n"})
    assert files_unlike(alike, source) == []
    assert files_unlike(older, source) == ["cli/run.py", "cli/stage.py"]
    assert files_unlike(source, source) == []  # an editable install imports the source itself
