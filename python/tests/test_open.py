"""Opening files: both formats, and the reader's refusals as norv_profile.Error with the tool's
message."""

import pytest

import norv_profile
from conftest import BAD_INPUTS, tool_message


def truncated_store(profiles, directory):
    whole = profiles["store"].read_bytes()
    path = directory / "truncated.store"
    path.write_bytes(whole[: len(whole) // 2])
    return path


@pytest.mark.parametrize("make_path", [
    lambda profiles, directory: directory / "absent.json",
    lambda profiles, directory: BAD_INPUTS / "not-json.json",
    lambda profiles, directory: BAD_INPUTS / "negative.json",
    lambda profiles, directory: BAD_INPUTS / "empty.json",
    truncated_store,
], ids=["absent", "not-json", "negative", "empty", "truncated-store"])
def test_unreadable_files_raise_the_readers_message(profiles, tmp_path, make_path):
    path = make_path(profiles, tmp_path)
    with pytest.raises(norv_profile.Error) as raised:
        norv_profile.open(path)
    assert str(raised.value) == tool_message("query", path)
    assert isinstance(raised.value, ValueError)


def test_paths_may_be_path_objects_or_texts(profiles):
    by_text = norv_profile.open(str(profiles["example"]))
    by_path = norv_profile.open(profiles["example"])
    assert by_text.query() == by_path.query()
    assert by_text.path == str(profiles["example"])
