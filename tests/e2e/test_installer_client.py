"""The reference installer client driving the built program against the test origin, through
the CONNECT proxy, exactly as an installer would."""
import hashlib
import os
import shutil
import signal
import time
from pathlib import Path

import pytest

from support.download_run import BUILD_DIR, RUN_TIMEOUT
from support.installer_client import client_driver
from support.stand_in import kill_and_outlive, run_stand_in

# Built with qf-small: it starts that program only; the other, with the stand-in in the fetcher's place.
CLIENT = BUILD_DIR / "quorvane-installer-client-qf-small"
STAND_IN_CLIENT = BUILD_DIR / "quorvane-installer-client-stand-in"
STAND_IN = Path(__file__).resolve().parent / "support" / "stand_in_fetcher.py"
FETCHER = "C:\\Program Files\\Quorvane\\quorvane-fetch.exe"
REFUSED = 65
ENDED_WITHOUT_COMPLETION = 66
ADVICE_END = " in a folder that only administrators can change, such as Program Files.\n"
SLOW = {"rate": 256 * 1024, "times": None}  # about 4 s for the 1 MiB payload
COMPLETE = "FAC_PROGRESS|complete|1048576|1048576|0|1|0"


def install_fetcher(drive, program):
    """Copies program to C:\\Program Files\\Quorvane as root would install it: owned by root, changeable by
    root alone, in folders that are too (the POSIX platform reads uid 0 as Administrators)."""
    folder = drive / "Program Files" / "Quorvane"
    folder.mkdir(parents=True, exist_ok=True)
    (drive / "Windows" / "system32").mkdir(parents=True, exist_ok=True)  # where the fetcher starts
    for path in (drive, drive / "Program Files", folder):
        os.chmod(path, 0o755)
    target = folder / "quorvane-fetch.exe"
    shutil.copyfile(program, target)
    os.chmod(target, 0o755)
    return target


@pytest.fixture
def installed(variant, proxy, tmp_path):
    """(command, drive, env) of the client for qf-small, its fetcher installed under Program Files."""
    if os.geteuid() != 0:
        pytest.fail("the client's scenarios need root: the fetcher's folders must belong to Administrators")
    v = variant("qf-small")
    drive = tmp_path / "drive-c"
    (drive / "ProgramData").mkdir(parents=True)
    install_fetcher(drive, v.program)
    objects = tmp_path / "objects"
    objects.mkdir(mode=0o700)
    env = proxy.client_env()
    env.update({"W32_DRIVE_C": str(drive), "W32_OBJECT_DIR": str(objects)})
    return v, drive, env


def driver_for(installed, program):
    v, drive, env = installed
    cache = drive / "ProgramData" / "Quorvane" / "InstallerCache" / v.digest
    return client_driver([str(CLIENT), "--program", program], v, cache, env)


@pytest.fixture
def client(installed):
    return driver_for(installed, FETCHER)


@pytest.fixture
def stand_in(installed, tmp_path):
    """Runs a download with the stand-in fetcher in the fetcher's place, installed where the fetcher
    goes and started by the client built with it: stand_in(lines, exit_code) -> (exit code, output,
    HeldHandles). The client holds a file and both ends of a pipe of its own, open across exec:
    inheritable handles that are not the fetcher's."""
    v, drive, env = installed
    install_fetcher(drive, STAND_IN)
    cache = drive / "ProgramData" / "Quorvane" / "InstallerCache" / v.digest
    report = tmp_path / "handles.txt"
    with open(tmp_path / "held-by-the-client", "w") as held:
        read_end, write_end = os.pipe()
        driver = client_driver([str(STAND_IN_CLIENT), "--program", FETCHER], v, cache, dict(env),
                               pass_fds=(held.fileno(), read_end, write_end))
        yield lambda lines=(), exit_code=0: run_stand_in(driver, report, str(report), lines, exit_code)
        os.close(read_end)
        os.close(write_end)


def payload_ok(client):
    payload = client.directory / "payload.7z"
    return payload.exists() and hashlib.sha256(payload.read_bytes()).hexdigest() == client.variant.digest


def test_download_shows_each_stage_and_ends_with_the_verified_payload(client, origin):
    origin.serve(client.variant.payload)
    code, out, err = client.run("--digest", client.variant.digest, "download")
    assert (code, err) == (0, "")
    lines = out.splitlines()
    assert [line.split()[0] for line in lines[:-1]] == ["connecting", "downloading", "verifying", "complete"]
    assert lines[-1] == "Done: the payload is verified and in place as payload.7z."
    assert payload_ok(client)
    assert len(origin.requests()) == 1


def test_cancel_half_way_then_a_second_run_resumes(client, origin):
    origin.serve(client.variant.payload)
    origin.script([SLOW])
    code, out, _ = client.run("--digest", client.variant.digest, "download", "--cancel-at", "50")
    assert code == 2
    assert out.splitlines()[-1].startswith("Cancelled:")
    assert "cancelled" in out and "code 1223" in out
    kept = (client.directory / "payload.part").stat().st_size
    assert 0 < kept < client.variant.size

    code, out, _ = client.run("--digest", client.variant.digest, "download")
    assert code == 0, out
    assert origin.requests()[-1].header("Range") == f"bytes={kept}-"
    assert payload_ok(client)


def test_ctrl_c_signals_the_event_and_the_fetcher_ends_cleanly(client, origin):
    origin.serve(client.variant.payload)
    origin.script([SLOW])
    started = client.start("--digest", client.variant.digest, "download")
    deadline = time.monotonic() + RUN_TIMEOUT
    while not (client.directory / "payload.part").exists() or (client.directory / "payload.part").stat().st_size == 0:
        assert time.monotonic() < deadline and started.poll() is None
        time.sleep(0.05)
    started.send_signal(signal.SIGINT)  # only the client: the fetcher has a process group of its own
    out, err = started.communicate(timeout=RUN_TIMEOUT)
    assert started.returncode == 2, (out, err)
    assert "cancelled" in out and out.splitlines()[-1].startswith("Cancelled:")
    status = (client.directory / "status.txt").read_text()
    assert status.startswith("FAC_PROGRESS|cancelled|") and status.endswith("|1223\n")


@pytest.mark.parametrize("suffix, expected", [("", 0), ("?v=2", 6)])
def test_url_check(client, suffix, expected):
    code, out, _ = client.run("check-url", client.variant.url + suffix)
    assert code == expected
    assert ("permitted download URL" in out) and (("not" in out) == (expected == 6))


def test_cleanup_removes_the_cache_directory(client, origin):
    origin.serve(client.variant.payload)
    assert client.run("--digest", client.variant.digest, "download")[0] == 0
    code, out, _ = client.run("--digest", client.variant.digest, "cleanup")
    assert code == 0 and "removed" in out
    assert not client.directory.exists() and client.directory.parent.exists()


def test_failures_are_named_in_words(client, origin):
    origin.serve(client.variant.payload)
    origin.script([{"status": 404}])
    code, out, _ = client.run("--digest", client.variant.digest, "download")
    assert code == 3
    assert out.splitlines()[-1] == ("Network failure: the server answered HTTP 404."
                                    " What was fetched stays in the cache for the next run.")


@pytest.mark.parametrize("arguments", [
    ["download"],  # no digest
    ["--digest", "\uff11" * 64, "download"],  # fullwidth digits
    ["--digest", "a" * 61 + "..\\", "cleanup"],
])
def test_bad_usage_is_refused_without_starting_anything(client, arguments):
    code, out, err = client.run(*arguments)
    assert code == 64 and out == "" and "usage" in err
    assert not client.directory.parent.exists()


# ---- the fetcher it starts ----------------------------------------------------------------

def fetcher_of(drive):
    return drive / "Program Files" / "Quorvane" / "quorvane-fetch.exe"


def make_writable(path):
    os.chmod(path, os.stat(path).st_mode | 0o002)


def link_the_folder_elsewhere(drive):
    folder = drive / "Program Files" / "Quorvane"
    os.rename(folder, drive / "Program Files" / "Elsewhere")
    os.symlink(drive / "Program Files" / "Elsewhere", folder)


def install_another_program(drive, variant):
    install_fetcher(drive, variant("qf-8m").program)


# 354 characters, in folders that only root can change: more than the checks and the start can take.
LONG_FOLDERS = ("a" * 150, "b" * 158)
LONG_FETCHER = "\\".join([FETCHER.rsplit("\\", 1)[0], *LONG_FOLDERS, "quorvane-fetch.exe"])


def install_deep_down(drive, variant):
    folder = fetcher_of(drive).parent
    for name in LONG_FOLDERS:
        folder = folder / name
        folder.mkdir(exist_ok=True)
        os.chmod(folder, 0o755)
    shutil.copy(fetcher_of(drive), folder / "quorvane-fetch.exe")


REFUSALS = [
    # (name, program argument, change to the installation, sentence)
    ("relative", "quorvane-fetch.exe", None, "its path is not a full path"),
    ("drive-relative", "C:quorvane-fetch.exe", None, "its path is not a full path"),
    ("root-relative", FETCHER[2:], None, "its path is not a full path"),
    ("host path", None, None, "its path is not a full path"),
    ("file writable by others", FETCHER, lambda d, v: make_writable(fetcher_of(d)), "someone other than"),
    ("own folder writable by others", FETCHER, lambda d, v: make_writable(fetcher_of(d).parent), "someone other than"),
    ("folder above writable by others", FETCHER, lambda d, v: make_writable(d / "Program Files"), "someone other than"),
    ("drive root writable by others", FETCHER, lambda d, v: make_writable(d), "someone other than"),
    ("file owned by a user", FETCHER, lambda d, v: os.chown(fetcher_of(d), 1000, 1000), "someone other than"),
    ("folder owned by a user", FETCHER, lambda d, v: os.chown(fetcher_of(d).parent, 1000, 0), "someone other than"),
    ("folder is a link", FETCHER, lambda d, v: link_the_folder_elsewhere(d), "someone other than"),
    ("another program", FETCHER, lambda d, v: install_another_program(d, v), "it is not the quorvane-fetch.exe"),
    ("device path", "\\\\.\\" + FETCHER, None, "its path is a \\\\?\\ or device path, not a plain full path"),
    ("prefixed path", "\\\\?\\" + FETCHER, None, "its path is a \\\\?\\ or device path, not a plain full path"),
    ("too long", LONG_FETCHER, install_deep_down, "its path is too long to check (259 characters at most)"),
]


@pytest.mark.parametrize("name, program, change, sentence", REFUSALS, ids=[r[0] for r in REFUSALS])
@pytest.mark.parametrize("action", [("--digest", "{digest}", "download"), ("check-url", "{url}")], ids=["download", "check-url"])
def test_a_fetcher_that_may_not_be_trusted_is_refused_before_it_starts(installed, variant, origin, name, program,
                                                                         change, sentence, action):
    v, drive, _ = installed
    origin.serve(v.payload)
    if change:
        change(drive, variant)
    client = driver_for(installed, program or str(v.program))
    arguments = [a.format(digest=v.digest, url=v.url) for a in action]
    code, out, err = client.run(*arguments)
    assert (code, err) == (REFUSED, "")
    assert out.startswith("The fetcher was not started: " + sentence) and out.endswith(ADVICE_END)
    assert out.count("\n") == 1
    assert origin.requests() == [] and not (drive / "ProgramData" / "Quorvane").exists()


def test_another_program_is_refused_with_the_beginnings_of_both_pins(installed, variant, origin):
    """The sentence tells the person which build each file came from: the pin of the file found
    and the pin of the one the client was built with, as the build writes it beside the client."""
    v, drive, _ = installed
    install_another_program(drive, variant)
    found = hashlib.sha256(fetcher_of(drive).read_bytes()).hexdigest()  # the Linux build's pin of a non-PE file
    expected = dict(line.split("=", 1) for line in CLIENT.with_name(CLIENT.name + ".fetcher-pin.txt")
                    .read_text().splitlines())["pin"]
    assert expected == hashlib.sha256(Path(v.program).read_bytes()).hexdigest()
    code, out, _ = driver_for(installed, FETCHER).run("check-url", v.url)
    assert code == REFUSED
    assert out == ("The fetcher was not started: it is not the quorvane-fetch.exe that this setup was built with "
                   f"(its pin begins {found[:16]}; this setup starts only the one whose pin begins {expected[:16]}). "
                   "Put the quorvane-fetch.exe that came with it" + ADVICE_END)


@pytest.mark.parametrize("action", ["download", "cleanup"])
def test_a_digest_of_another_payload_is_refused_before_the_fetcher_starts(installed, variant, origin, action):
    v, drive, _ = installed
    origin.serve(v.payload)
    code, out, err = driver_for(installed, FETCHER).run("--digest", variant("qf-8m").digest, action)
    assert (code, err) == (64, "")
    assert out == ("The fetcher was not started: the payload digest is not that of the payload this"
                   f" quorvane-fetch.exe fetches ({v.digest[:16]}...). Give the SHA-256 of the payload that the"
                   " fetcher was built for.\n")
    assert origin.requests() == [] and not (drive / "ProgramData" / "Quorvane").exists()
    # The same digest in capitals is the fetcher's own payload.
    code, out, _ = driver_for(installed, FETCHER).run("--digest", v.digest.upper(), action)
    assert code == 0, out


def test_a_fetcher_that_is_not_there_is_a_failure_to_start(installed):
    v, drive, _ = installed
    fetcher_of(drive).unlink()
    code, out, err = driver_for(installed, FETCHER).run("check-url", v.url)
    assert (code, out) == (64, "") and err == "could not start the fetcher (error 2)\n"


def test_the_fetcher_inherits_only_its_standard_output(stand_in):
    """Nothing of the client's own reaches the elevated child: not its inheritable handles, not its
    standard input or error; only the pipe that carries the progress lines."""
    _, _, held = stand_in([COMPLETE])
    assert held.others == [], held
    assert (held.input, held.error) == (None, None), held
    assert held.output_is_a_pipe, held


def test_the_fetcher_starts_in_the_system_directory(installed, stand_in):
    """Not in the client's working directory, which may be a folder that anyone can change."""
    _, drive, _ = installed
    _, _, held = stand_in([COMPLETE])
    assert held.directory == str(drive / "Windows" / "system32"), held


@pytest.mark.parametrize("lines, exit_code, expected, last_line", [
    ([COMPLETE], 0, 0, None),
    ([], 0, ENDED_WITHOUT_COMPLETION, 'without a last "complete" line'),
    (["FAC_PROGRESS|verifying|1048576|1048576|0|1|0"], 0, ENDED_WITHOUT_COMPLETION, 'after a last "verifying" line'),
    (["FAC_PROGRESS|complete|1048576|1048576|0|1|23"], 0, ENDED_WITHOUT_COMPLETION,
     'its last line was "complete" with code 23 (ERROR_CRC)'),
    # the last line is the one that counts
    ([COMPLETE, "not a progress line"], 0, ENDED_WITHOUT_COMPLETION, 'without a last "complete" line'),
    ([COMPLETE], 3, 3, None),  # a failure's exit code stays the fetcher's
])
def test_a_download_succeeds_only_when_the_fetcher_reports_completion(stand_in, lines, exit_code, expected, last_line):
    code, out, _ = stand_in(lines, exit_code)
    assert code == expected, out
    said = out.splitlines()[-1]
    if expected == 0:
        assert said == "Done: the payload is verified and in place as payload.7z."
    elif expected == ENDED_WITHOUT_COMPLETION:
        assert said.startswith("The fetcher ended without reporting completion ("), said
        assert last_line in said, said
    else:
        assert "Done" not in said


def test_a_killed_client_takes_its_fetcher_with_it_and_the_next_run_resumes(client, origin):
    """The fetcher runs in a job that ends with the client: killed during the download, the client
    leaves no fetcher holding the cache's lock, and the next run resumes from the part file."""
    origin.serve(client.variant.payload)
    origin.script([SLOW])
    started = client.start("--digest", client.variant.digest, "download")
    part = client.directory / "payload.part"
    deadline = time.monotonic() + RUN_TIMEOUT
    while not part.exists() or part.stat().st_size == 0:
        assert time.monotonic() < deadline and started.poll() is None, started.communicate()
        time.sleep(0.05)
    kill_and_outlive(started, "quorvane-fetch.exe", client.env, RUN_TIMEOUT)
    assert not (client.directory / "payload.7z").exists(), "the fetcher went on without the client"
    kept = part.stat().st_size
    assert 0 < kept < client.variant.size
    origin.script([])
    code, out, _ = client.run("--digest", client.variant.digest, "download")
    assert code == 0, out
    assert origin.requests()[-1].header("Range") == f"bytes={kept}-"
    assert payload_ok(client)
