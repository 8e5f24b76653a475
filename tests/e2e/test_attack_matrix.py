"""A local, unprivileged user against the cache: links planted at every fixed name and at the
directories above it, a directory where the status file goes, a company directory that user
made or may write, the lock held by another process, and a payload swapped while it is verified.

Run as root. The attacker is uid 65534 in a child process that changes its uid before it plants.
A protected directory lets nobody else in, so planting inside the cache goes through a hole that
is closed again before the run: the directory is made writable for the plant and protected again,
as if its rights had once been wider. Each row checks the exit code and last line that the rules
give and that nothing outside the cache directory was read through a link, written or deleted:
every link target is a file outside with known content, mtime and an atime older than its mtime,
so that a read would move it (the file system updates atime on the first read after a change).
"""
import errno
import hashlib
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import pytest

from support.download_run import CACHE_FILES, CacheDir, w32ctl_path
from support.download_scenario import ETAG, Scenario
from support.required import needs_root, unavailable
from support.variants import load_variant

ATTACKER = 65534
SMALL, LARGE, HUGE = "qf-small", "qf-8m", "qf-64m"


@pytest.fixture(autouse=True)
def as_root():
    needs_root("needs root and a second uid")


# What the attacker's child does: planting or trying to change a file, as uid 65534.
ATTACKER_CODE = r"""
import os, sys, time
what, args = sys.argv[1], sys.argv[2:]
if what == "symlink":
    os.symlink(args[0], args[1])
elif what == "hardlink":
    os.link(args[0], args[1])
elif what == "file":
    open(args[0], "w").write("attacker's\n")
elif what == "mkdir":
    os.mkdir(args[0], 0o755)
    for name in args[1:]:
        open(os.path.join(args[0], name), "w").write("attacker's\n")
elif what == "open":
    # Tries to open each file for reading; prints the names that opened.
    opened = []
    for path in args:
        try:
            os.close(os.open(path, os.O_RDONLY))
            opened.append(os.path.basename(path))
        except OSError:
            pass
    print(" ".join(opened))
elif what == "lock":
    # Keeps a lock on a file it may read until it is killed: "flock" on the whole file, or
    # "markers", read locks on every byte from 2**62 up, where the POSIX platform keeps its share markers.
    import fcntl, struct
    how, path = args
    f = open(path, "rb")
    if how == "flock":
        fcntl.flock(f, fcntl.LOCK_EX)
    else:
        F_OFD_SETLK = 37
        fcntl.fcntl(f, F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 2 ** 62, 0, 0))
    print("locked", flush=True)
    time.sleep(600)
elif what == "swap":
    # Tries every way to change the payload until told to stop; prints what succeeded.
    target, evil, stop = args
    won = set()
    while not os.path.exists(stop):
        for name, attempt in (("rename", lambda: os.rename(evil, target)),
                              ("unlink", lambda: os.unlink(target)),
                              ("write", lambda: open(target, "r+b").close()),
                              ("link", lambda: os.link(target, evil + ".link"))):
            try:
                attempt()
                won.add(name)
            except OSError:
                pass
        time.sleep(0.002)
    print(" ".join(sorted(won)))
"""


def as_attacker(*args, timeout=60):
    done = subprocess.run([sys.executable, "-c", ATTACKER_CODE, *map(str, args)], user=ATTACKER, group=ATTACKER,
                          extra_groups=[], capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, f"the attacker's {args[0]} failed: {done.stderr}"
    return done


class Outside:
    """Files outside the cache directory that links point at, with everything needed to prove
    afterwards that they were not read, written or deleted."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.root.mkdir(mode=0o755)
        self.root_file = self.make("root-owned.txt", b"root's own file, not the program's\n", 0)
        self.attacker_file = self.make("attacker-owned.txt", b"the attacker's file\n", ATTACKER)
        self.attacker_dir = self.root / "attacker-dir"
        self.attacker_dir.mkdir(mode=0o755)
        os.chown(self.attacker_dir, ATTACKER, ATTACKER)
        self.make("attacker-dir/inside.txt", b"inside the attacker's directory\n", ATTACKER)
        self.before = None

    def make(self, name, data, owner):
        path = self.root / name
        path.write_bytes(data)
        os.chown(path, owner, owner)
        st = path.stat()
        # atime before mtime: the next read of the file moves atime (relatime).
        os.utime(path, ns=(st.st_mtime_ns - 10 ** 12, st.st_mtime_ns - 10 ** 11))
        return path

    def snapshot(self):
        seen = {}
        for directory, subdirs, names in os.walk(self.root):
            for name in sorted(subdirs + names):
                path = pathlib.Path(directory) / name
                st = path.lstat()
                content = digest_unread(path) if path.is_file() and not path.is_symlink() else None
                seen[str(path)] = (st.st_mode, st.st_uid, st.st_nlink, st.st_size, st.st_mtime_ns, content)
        return seen

    def mark(self):
        """Takes the state to compare with after the run; returns the atimes."""
        self.before = self.snapshot()
        return self.atimes()

    def atimes(self):
        return {str(p): p.stat().st_atime_ns for p in self.root.rglob("*") if p.is_file()}

    def check_untouched(self, atimes):
        assert self.atimes() == atimes, "a file outside the cache was read"
        assert self.snapshot() == self.before, "a file outside the cache was written, created or deleted"


def digest_unread(path):
    """The file's SHA-256, read without moving its atime."""
    fd = os.open(path, os.O_RDONLY | os.O_NOATIME)
    with os.fdopen(fd, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def atime_moves_on_read(directory):
    probe = pathlib.Path(directory) / "atime-probe"
    probe.write_bytes(b"x")
    st = probe.stat()
    os.utime(probe, ns=(st.st_mtime_ns - 10 ** 12, st.st_mtime_ns))
    before = probe.stat().st_atime_ns
    probe.read_bytes()
    moved = probe.stat().st_atime_ns != before
    probe.unlink()
    return moved


@pytest.fixture
def reachable():
    """A directory that the attacker may traverse; pytest's own are private to root."""
    root = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-attack-"))
    os.chmod(root, 0o711)
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def download(reachable, build_dir, origin, proxy):
    """As the download scenarios have it, with the drive where the attacker can reach it."""
    from origin import DEFAULT_LAST_MODIFIED

    def make(variant_name, faults=None):
        variant = load_variant(build_dir, variant_name)
        # Every run also proves that it closed all its handles but the lock and the event.
        cache = CacheDir(reachable, variant, dict(proxy.client_env(), W32_HANDLE_CHECK="1"))
        origin.serve(variant.payload, url_path=variant.url_path, etag=ETAG, last_modified=DEFAULT_LAST_MODIFIED)
        origin.script(faults or [])
        return Scenario(cache, origin, proxy, ETAG, DEFAULT_LAST_MODIFIED)

    return make


@pytest.fixture
def outside(reachable):
    if not atime_moves_on_read(reachable):
        unavailable("this file system does not move atime on reads")
    return Outside(reachable / "outside")


def through_a_hole(directory, plant):
    """Runs plant() while the directory is writable for everyone, then protects it again."""
    mode = os.stat(directory).st_mode & 0o7777
    os.chmod(directory, 0o777)
    try:
        plant()
    finally:
        os.chmod(directory, mode)


def last_line(result):
    return (result.last.stage, result.last.code) if result.lines else None


# ---- links at every fixed name of the cache directory -------------------------------------

FAILS_WITH_5 = ("error", 5)
DONE = ("complete", 0)


def download_outcome(name, variant):
    """What the download run must give with a link at this name: (exit code, last line)."""
    if name == "download.lock":
        return 5, None  # the lock is refused before it is held: no line at all
    segmented_names = {"segments.validator.txt", "segment-0.part", "segment-1.part", "segment-2.part",
                       "segment-3.part"}
    if name == "cancel.flag" or (name in segmented_names and variant == SMALL):
        return 0, DONE  # a name this run never opens: the link stays and is never followed
    return 5, FAILS_WITH_5


CASES = [(name, SMALL) for name in CACHE_FILES] + [
    (name, LARGE) for name in ("segments.validator.txt", "segment-0.part", "segment-3.part", "validator.txt")]


@pytest.mark.parametrize("kind", ["symlink", "dangling symlink", "hardlink"])
@pytest.mark.parametrize("name, variant", CASES)
def test_link_at_a_cache_file_name(download, outside, name, variant, kind):
    """symlink: to root's file outside; dangling: to a name outside that a followed create would
    make; hardlink: to the attacker's own file (the kernel lets users link only their own)."""
    s = download(variant)
    cache = s.cache
    cache.make()
    target = {"symlink": outside.root_file, "dangling symlink": outside.root / "created-through-a-link",
              "hardlink": outside.attacker_file}[kind]
    link = cache.path / name
    through_a_hole(cache.path, lambda: as_attacker(kind.split()[-1], target, link))
    atimes = outside.mark()

    result = cache.run()
    expected_exit, expected_last = download_outcome(name, variant)
    assert (result.exit_code, last_line(result)) == (expected_exit, expected_last), result.lines
    if expected_exit == 0:
        assert cache.read("payload.7z") == cache.payload
    cleanup = cache.cleanup()
    assert (cleanup.exit_code, cleanup.stdout) == (5, b""), "cleanup must refuse to delete a link"

    if kind == "hardlink":
        assert link.stat().st_nlink == 2 and os.path.samefile(link, target)
    else:
        assert link.is_symlink() and os.readlink(link) == str(target)
    outside.check_untouched(atimes)


# ---- links and foreign directories above the cache -----------------------------------------

@pytest.mark.parametrize("level", ["Quorvane", "InstallerCache", "digest"])
def test_link_at_a_directory_of_the_chain(download, outside, level):
    s = download(SMALL)
    cache = s.cache
    digest_dir = cache.path
    store = digest_dir.parent
    company = store.parent
    # Behind the link, a tree that would pass every other test.
    behind = outside.root / "behind"
    (behind / "InstallerCache" / cache.digest).mkdir(parents=True, mode=0o755)
    (behind / "InstallerCache" / cache.digest / "payload.7z").write_bytes(b"the attacker's payload")
    where = {"Quorvane": company, "InstallerCache": store, "digest": digest_dir}[level]
    pointed = {"Quorvane": behind, "InstallerCache": behind / "InstallerCache",
               "digest": behind / "InstallerCache" / cache.digest}[level]
    where.parent.mkdir(parents=True, exist_ok=True)
    os.chmod(company.parent, 0o755)
    for directory in (company, store):
        if directory.exists():
            os.chmod(directory, 0o755)
    through_a_hole(where.parent, lambda: as_attacker("symlink", pointed, where))
    atimes = outside.mark()

    result = cache.run()
    assert (result.exit_code, result.lines) == (5, [])
    cleanup = cache.cleanup()
    assert (cleanup.exit_code, cleanup.stdout) == (5, b"")
    assert where.is_symlink()
    outside.check_untouched(atimes)


def test_directory_at_the_status_file(download, outside):
    s = download(SMALL)
    cache = s.cache
    cache.make()
    through_a_hole(cache.path, lambda: as_attacker("mkdir", cache.path / "status.txt", "kept.txt"))
    atimes = outside.mark()

    result = cache.run()
    assert (result.exit_code, last_line(result)) == (5, FAILS_WITH_5), result.lines
    cleanup = cache.cleanup()
    assert (cleanup.exit_code, cleanup.stdout) == (5, b"")
    assert (cache.path / "status.txt" / "kept.txt").read_text() == "attacker's\n"
    outside.check_untouched(atimes)


def grant_by_acl(path, uid):
    """A POSIX access ACL with a named entry that lets uid write: the mode bits show no sign of it."""
    none = 0xFFFFFFFF
    entries = [(0x01, 7, none), (0x02, 7, uid), (0x04, 5, none), (0x10, 7, none), (0x20, 5, none)]
    blob = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, who) for tag, perm, who in entries)
    os.setxattr(path, "system.posix_acl_access", blob)


@pytest.mark.parametrize("how", ["owned by the attacker", "writable by everyone", "writable by the attacker's group",
                                 "writable by the attacker through an ACL entry", "a file of the attacker's"])
def test_company_directory_made_beforehand(download, outside, how):
    s = download(SMALL)
    cache = s.cache
    program_data = cache.path.parent.parent.parent
    company = program_data / "Quorvane"
    if how in ("owned by the attacker", "a file of the attacker's"):
        # ProgramData lets every user create directories, as it does on Windows.
        os.chmod(program_data, 0o1777)
        as_attacker("mkdir" if how == "owned by the attacker" else "file", company)
    else:
        company.mkdir(mode=0o755)
        if how == "writable by everyone":
            os.chmod(company, 0o777)
        elif how == "writable by the attacker's group":
            os.chown(company, 0, ATTACKER)
            os.chmod(company, 0o775)
        else:
            try:
                grant_by_acl(company, ATTACKER)
            except OSError as error:
                unavailable(f"no POSIX ACLs here: {error}")
        os.chmod(program_data, 0o755)
        as_attacker("mkdir", company / "proof")  # the attacker really may write there
        os.rmdir(company / "proof")
    before = os.stat(company)
    atimes = outside.mark()

    for result in (cache.run(), cache.cleanup()):
        assert (result.exit_code, result.stdout) == (5, b"")
    if company.is_dir():
        assert os.listdir(company) == [], "nothing may be created in a directory that others control"
    else:
        assert company.read_text() == "attacker's\n"
    after = os.stat(company)
    assert (after.st_uid, after.st_gid, after.st_mode) == (before.st_uid, before.st_gid, before.st_mode)
    outside.check_untouched(atimes)


# ---- the lock and the verification ---------------------------------------------------------

def hold_lock(cache, seconds, **as_user):
    """Another process holds "download.lock" unshared; returns it once it has the file open."""
    holder = subprocess.Popen([str(w32ctl_path()), "hold", cache.windows_path + "\\download.lock", "--share", "none",
                               "--ms", str(seconds * 1000)], env=cache.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, **as_user)
    line = holder.stdout.readline()
    return holder, line.strip() == "holding"


def test_lock_held_by_another_process(download, outside):
    s = download(SMALL)
    cache = s.cache
    cache.plant("payload.part", cache.payload[:100000])
    cache.plant("validator.txt", s.etag.encode())
    cache.plant("download.lock", b"")
    files_before = {name: cache.read(name) for name in cache.files()}
    holder, holding = hold_lock(cache, 60)
    try:
        assert holding, holder.stderr.read() if holder.poll() is not None else "no answer"
        atimes = outside.mark()
        for result in (cache.run(), cache.cleanup()):
            assert (result.exit_code, result.stdout) == (5, b"")
        assert {name: cache.read(name) for name in cache.files()} == files_before
        assert s.requests() == []
    finally:
        holder.kill()
        holder.wait()
    outside.check_untouched(atimes)


def test_the_attacker_cannot_hold_the_lock(download, outside):
    """An unprivileged process that tries to hold "download.lock" does not block the installer."""
    s = download(SMALL)
    cache = s.cache
    cache.run()  # creates the directory, the lock file and the payload with the program's rights
    holder, holding = hold_lock(cache, 30, user=ATTACKER, group=ATTACKER, extra_groups=[])
    try:
        assert not holding
        result = cache.run()
        assert (result.exit_code, last_line(result)) == (0, DONE)
    finally:
        holder.kill()
        holder.wait()


def test_payload_swapped_during_verification(download, outside, reachable):
    """While a run hashes an existing "payload.7z", the attacker tries to rename its own file over
    it, delete it, open it for writing and link it: every try fails and the run ends with the
    payload it verified."""
    s = download(HUGE)
    cache = s.cache
    cache.run()  # a real first run: the directory and the payload as the program makes them
    served = len(s.requests())
    evil = outside.attacker_dir / "evil.7z"
    evil.write_bytes(cache.other_payload())
    os.chown(evil, ATTACKER, ATTACKER)
    stop = reachable / "stop"
    running = cache.start()
    swapper = subprocess.Popen([sys.executable, "-c", ATTACKER_CODE, "swap", str(cache.path / "payload.7z"), str(evil),
                                str(stop)], user=ATTACKER, group=ATTACKER, extra_groups=[], stdout=subprocess.PIPE,
                               text=True)
    try:
        result = running.finish()
    finally:
        stop.touch()
        won = swapper.communicate(timeout=30)[0].strip()
    assert won == ""
    assert "verifying" in result.stages
    assert (result.exit_code, last_line(result)) == (0, DONE)
    assert hashlib.sha256(cache.read("payload.7z")).hexdigest() == cache.digest
    assert len(s.requests()) == served
    assert evil.read_bytes() == cache.other_payload()


# ---- files that another user cannot open or hold ------------------------------------------

ADMINISTRATORS = "S-1-5-32-544"
ATTACKER_SID = f"S-1-22-1-{ATTACKER}"


def describe(cache, name):
    """The owner and the DACL entries of a cache file, as the POSIX platform reads them back."""
    done = subprocess.run([str(w32ctl_path()), "describe", cache.windows_path + "\\" + name], env=cache.env,
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    owner, *entries = done.stdout.splitlines()
    return owner, [entry.split()[:2] for entry in entries]


def readable_chain(cache, how):
    """A chain made beforehand that others may read (the protection check accepts it), handing
    read access down to new files through the mode or through a default ACL entry. The default
    ACL hands no write right to anyone, not even to the new file's owner: the POSIX platform shows it as
    inheritable entries, and one that grants writing to anyone but SYSTEM and Administrators
    (CREATOR OWNER included) makes the check refuse the directory."""
    cache.make()
    if how == "a default ACL entry for the attacker":
        none = 0xFFFFFFFF
        entries = [(0x01, 5, none), (0x02, 5, ATTACKER), (0x04, 5, none), (0x10, 5, none), (0x20, 5, none)]
        blob = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, who) for tag, perm, who in entries)
        os.setxattr(cache.path, "system.posix_acl_default", blob)


@pytest.mark.parametrize("chain", ["readable by everyone", "a default ACL entry for the attacker"])
@pytest.mark.parametrize("variant, cancelled", [(SMALL, False), (SMALL, True), (LARGE, True)])
def test_files_the_program_creates_are_closed_to_others(download, chain, variant, cancelled):
    """Whatever the directory would hand down, every file the program creates is root's alone,
    with the SYSTEM/Administrators descriptor: a finished run and one cancelled in the body,
    which leaves the partial files (the segments for the large payload)."""
    s = download(variant, faults=[{"rate": 512 * 1024}] * 5 if cancelled else None)
    cache = s.cache
    readable_chain(cache, chain)
    assert as_attacker("open", cache.path).stdout.strip() == cache.digest, "the attacker cannot reach the cache"
    if cancelled:
        running = cache.start()
        running.wait_for(lambda line: line.stage == "downloading" and line.done > 0)
        cache.cancel()
        result = running.finish()
        assert (result.exit_code, last_line(result)) == (2, ("cancelled", 1223)), result.lines
    else:
        result = cache.run()
        assert (result.exit_code, last_line(result)) == (0, DONE), result.lines
    names = cache.files()
    expected = {"download.lock", "status.txt"} | (
        {"payload.7z"} if not cancelled else
        {"payload.part", "validator.txt"} if variant == SMALL else {"segments.validator.txt", "segment-0.part"})
    assert expected <= set(names), names
    assert as_attacker("open", *(cache.path / name for name in names)).stdout.strip() == ""
    for name in names:
        st = os.stat(cache.path / name)
        assert (st.st_uid, st.st_mode & 0o077) == (0, 0), name
        assert describe(cache, name) == (f"owner {ADMINISTRATORS}", [["0", ADMINISTRATORS]]), name


ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20


def posix_acl(path, kind):
    """The entries (tag, perm, id) of a host path's "access" or "default" ACL; [] when it has none."""
    try:
        blob = os.getxattr(path, f"system.posix_acl_{kind}")
    except OSError as error:
        if error.errno == errno.ENODATA:
            return []
        raise
    return [struct.unpack_from("<HHI", blob, offset) for offset in range(4, len(blob), 8)]


def describe_entries(cache, path):
    """Every DACL entry of a path below the drive as the POSIX platform reports it: (type, SID, flags)."""
    windows = "C:\\" + str(path.relative_to(cache.drive)).replace("/", "\\")
    done = subprocess.run([str(w32ctl_path()), "describe", windows], env=cache.env, capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    return [(kind, sid, flags) for kind, sid, _, flags in (line.split() for line in done.stdout.splitlines()[1:])]


def test_a_program_data_that_hands_entries_down_reaches_nothing_the_program_creates(download):
    """ProgramData's default ACL lets the attacker write to whatever is created in it. The chain
    the program creates takes none of it: no entry for the attacker, nothing it hands down, so
    neither its files nor a file that another process creates there later open to the attacker."""
    s = download(SMALL)
    cache = s.cache
    program_data = cache.path.parent.parent.parent
    program_data.mkdir(parents=True, exist_ok=True)
    none = 0xFFFFFFFF
    entries = [(ACL_USER_OBJ, 7, none), (ACL_USER, 7, ATTACKER), (ACL_GROUP_OBJ, 5, none), (ACL_MASK, 7, none),
               (ACL_OTHER, 5, none)]
    blob = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, who) for tag, perm, who in entries)
    try:
        os.setxattr(program_data, "system.posix_acl_default", blob)
    except OSError as error:
        unavailable(f"no POSIX ACLs here: {error}")
    assert any(who == ATTACKER for _, _, who in posix_acl(program_data, "default"))
    assert (ATTACKER_SID, "0x0b") in [(sid, flags) for _, sid, flags in describe_entries(cache, program_data)]

    result = cache.run()
    assert (result.exit_code, last_line(result)) == (0, DONE), result.lines
    (cache.path / "made-later.txt").write_text("another process's file\n")  # root's, as an installer's
    chain = [cache.path.parent.parent, cache.path.parent, cache.path]
    for path in chain + [cache.path / name for name in cache.files()]:
        assert posix_acl(path, "default") == [], path
        assert [who for _, _, who in posix_acl(path, "access") if who == ATTACKER] == [], path
        if path.name != "made-later.txt":
            assert describe_entries(cache, path) == [("0", ADMINISTRATORS, "0x00")], path


def hold_as_attacker(cache, how, name):
    """The attacker keeps a lock on a cache file it may read; returns its process once it holds."""
    holder = subprocess.Popen([sys.executable, "-c", ATTACKER_CODE, "lock", how, str(cache.path / name)],
                              user=ATTACKER, group=ATTACKER, extra_groups=[], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    said = holder.stdout.readline().strip()
    if said != "locked":
        holder.kill()
        raise AssertionError(f"the attacker could not lock {name}: {holder.communicate()[1]}")
    return holder


# A lock that the program would wait for ends only when its holder does (600 s): the program
# must be done long before. Generous, so that a loaded machine never fails it.
PROMPTLY = 30


@pytest.mark.parametrize("how", ["flock", "markers"])
@pytest.mark.parametrize("name, cancel_first, outcome", [
    ("download.lock", False, (5, None)),  # refused before the lock is held: no line, as for a second run
    # A status file held open cannot be replaced (5): the run ends at its first line, as on Windows.
    ("status.txt", False, (5, FAILS_WITH_5)),
    ("status.txt", True, (2, ("cancelled", 1223))),
])
def test_a_lock_the_attacker_keeps_never_makes_the_program_wait(download, how, name, cancel_first, outcome):
    """A file left from before with wider access, which the attacker can open: whatever lock it
    keeps there, the program ends promptly, with the outcome of a file held open on Windows at
    worst, and still sees a cancel."""
    s = download(SMALL)
    cache = s.cache
    cache.plant(name, b"")
    os.chmod(cache.path / name, 0o644)
    holder = hold_as_attacker(cache, how, name)
    try:
        if cancel_first:
            cache.cancel()
        started = time.monotonic()
        result = cache.run(timeout=PROMPTLY)
        assert time.monotonic() - started < PROMPTLY
        assert (result.exit_code, last_line(result)) == outcome, result.lines
        assert holder.poll() is None, "the lock was held throughout"
    finally:
        holder.kill()
        holder.wait()


# ---- the POSIX platform's object directory ----------------------------------------------------------

# Runs inside a private mount namespace with /dev/shm and /run of its own: the attacker makes
# root's old default object directory first, then the installer's side and the program run with
# the default, as on a machine where nothing sets W32_OBJECT_DIR.
SQUAT_CODE = r"""
import os, subprocess, sys
w32ctl, event = sys.argv[1:3]
for where, mode in (("/dev/shm", "1777"), ("/run", "755")):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=" + mode, "none", where], check=True)
pid = os.fork()
if pid == 0:
    os.setgid(65534); os.setgroups([]); os.setuid(65534)
    os.mkdir("/dev/shm/w32-objects-0", 0o700)
    os._exit(0)
assert os.waitpid(pid, 0)[1] == 0
assert os.stat("/dev/shm/w32-objects-0").st_uid == 65534
subprocess.run([w32ctl, "event", "create", event, "--manual"], check=True)
run = subprocess.run(sys.argv[3:], capture_output=True)
print(run.returncode)
sys.stdout.write(run.stdout.decode())
print(sorted(os.listdir("/run")))
"""


def test_squatted_object_directory(download):
    """Any user may create /dev/shm/w32-objects-0 before root does: root's runs keep their named
    objects where only root creates names, and go on."""
    s = download(SMALL)
    cache = s.cache
    env = {k: v for k, v in cache.env.items() if k != "W32_OBJECT_DIR"}
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, "-c", SQUAT_CODE,
                           str(w32ctl_path()), cache.event_name, *cache.download_args()], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    exit_code, *lines, run_entries = done.stdout.splitlines()
    assert int(exit_code) == 0, lines
    assert lines[-1].startswith("FAC_PROGRESS|complete|"), lines
    assert run_entries == "['w32-objects']"
    assert cache.read("payload.7z") == cache.payload
