"""The cleanup mode on the built program: it removes the cache directory with the program's own
files, never anything else, and never under a running download."""
import pytest

from support.download_run import CACHE_FILES, CacheDir
from support.variants import load_variant


@pytest.fixture
def cache(tmp_path, build_dir):
    return CacheDir(tmp_path, load_variant(build_dir, "qf-small"))


def plant_everything(cache):
    for name in CACHE_FILES:
        cache.plant(name, b"x" * 10)


def check_silent(result, exit_code):
    assert result.exit_code == exit_code
    assert result.stdout == b"" and result.stderr == b""


def test_full_cache_is_removed_and_its_parents_kept(cache):
    plant_everything(cache)
    check_silent(cache.cleanup(), 0)
    assert not cache.path.exists()
    assert cache.path.parent.is_dir() and cache.path.parent.parent.is_dir()


def test_missing_cache_directory_is_created_and_removed(cache):
    check_silent(cache.cleanup(), 0)
    assert not cache.path.exists()
    assert cache.path.parent.name == "InstallerCache" and cache.path.parent.is_dir()


def test_lock_held_by_another_process_deletes_nothing(cache):
    plant_everything(cache)
    with cache.holding("download.lock", 5000):
        check_silent(cache.cleanup(), 5)
    assert cache.files() == sorted(CACHE_FILES)


def test_foreign_file_keeps_the_directory_and_only_it(cache):
    plant_everything(cache)
    cache.plant("notes.txt", b"not ours")
    check_silent(cache.cleanup(), 5)
    assert cache.files() == ["notes.txt"]


@pytest.mark.parametrize("foreign, exit_code, left", [(None, 0, None), ("notes.txt", 5, ["notes.txt"])],
                         ids=["own-files-only", "with-a-foreign-file"])
def test_read_only_files_are_removed_and_only_the_programs_own(cache, foreign, exit_code, left):
    """A tool that marked the cache read-only never stalls it: the program's own files lose the
    attribute and go (the lock, which a run holds open for writing, aside); a file of any other
    name stays, as without the attribute."""
    plant_everything(cache)
    if foreign:
        cache.plant(foreign, b"not ours")
    for name in [n for n in CACHE_FILES if n != "download.lock"] + ([foreign] if foreign else []):
        cache.make_read_only(name)
    check_silent(cache.cleanup(), exit_code)
    if left is None:
        assert not cache.path.exists()
    else:
        assert cache.files() == left


def test_a_cache_file_that_is_a_directory_stops_the_sequence(cache):
    plant_everything(cache)
    (cache.path / "payload.part").unlink()
    (cache.path / "payload.part").mkdir()
    check_silent(cache.cleanup(), 5)
    # The files before it in the order are gone, those after it stay.
    assert cache.files() == sorted(["payload.part", "validator.txt", "status.txt", "status.tmp", "cancel.flag",
                                    "download.lock"])


def test_fixed_location_in_other_letter_case_is_accepted(cache):
    plant_everything(cache)
    upper = cache.windows_path.replace("ProgramData", "PROGRAMDATA").replace("Quorvane", "qUORVANE")
    check_silent(cache.cleanup(upper.replace(cache.digest, cache.digest.upper())), 0)
    assert not cache.path.exists()


@pytest.mark.parametrize("directory", [
    "{cache}\\",                                               # trailing backslash
    "{store}",                                                 # the parent
    "{store}\\" + "0" * 64,                                    # another digest's directory
    "{cache}\\..\\" + "0" * 64,                                # the same, through ..
    "D:\\ProgramData\\Quorvane\\InstallerCache\\{digest}",     # another drive
    "{cache}\\sub",
])
def test_any_other_directory_is_refused_with_nothing_deleted(cache, directory):
    plant_everything(cache)
    other = cache.path.parent / ("0" * 64)
    other.mkdir(mode=0o755)
    (other / "payload.7z").write_bytes(b"other")
    (other / "download.lock").write_bytes(b"")
    argument = directory.format(cache=cache.windows_path, store=cache.windows_path.rsplit("\\", 1)[0],
                                digest=cache.digest)
    check_silent(cache.cleanup(argument), 5)
    assert cache.files() == sorted(CACHE_FILES)
    assert sorted(p.name for p in other.iterdir()) == ["download.lock", "payload.7z"]
