"""The Windows build under Wine against hostile and broken origins, the 8 MiB payload, the
unchanged program's refusal and the Windows build of the reference installer client (see
lane.py).

Rows of tests/e2e/test_tls_matrix.py kept on the Linux build, with the reason:
- headers that never come (test_no_answer_after_the_request): Wine's WinHttpReceiveResponse
  waits for them under WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, as Windows does, not under the
  receive timeout that the program sets; the run got the headers after 8 s and completed;
- plain HTTP on 443, a redirect to another host, a server that never shakes hands: they redirect
  connections with the POSIX platform's connect-to switch; here the origin owns 127.0.0.1:443;
- the probe and segment rows: Wine's WinHTTP has no isolated pools, so no segment runs.
"""
from lane import (  # noqa: F401  (fixtures; first, for the paths)
    client, download, lane, lane_network, lane_pki, origin, scenario, stand_in, tls_origin, wine_cache)
from conftest import linux_build  # noqa: F401  (fixture)
from lane import (INSTALLED_FETCHER, INSTALLER_CLIENT, INSTALLER_SIDE, STAND_IN, STAND_IN_CLIENT, WINDOWS_BUILD,
                  install_fetcher, lane_variant, windows_path)

import difflib
import os
import shutil
import subprocess

import pytest


import test_segmented_download
from support.segments import segmented  # noqa: F401  (fixture)
from support.installer_client import client_driver
from support.stand_in import run_stand_in
from support.variants import load_variant
from test_installer_client import COMPLETE, LONG_FETCHER, install_deep_down
from test_installer_client import (  # noqa: F401
    test_a_download_succeeds_only_when_the_fetcher_reports_completion,
    test_a_killed_client_takes_its_fetcher_with_it_and_the_next_run_resumes,
    test_bad_usage_is_refused_without_starting_anything,
    test_cancel_half_way_then_a_second_run_resumes,
    test_cleanup_removes_the_cache_directory,
    test_download_shows_each_stage_and_ends_with_the_verified_payload,
    test_failures_are_named_in_words,
    test_the_fetcher_inherits_only_its_standard_output,
    test_url_check,
)
from test_tls_matrix import (  # noqa: F401
    test_fresh_answer_longer_than_announced,
    test_fresh_answer_longer_than_the_payload,
    test_refused_handshake,
    test_resumed_range_longer_than_asked,
    test_server_closes_after_the_headers,
    test_trickle_below_the_receive_timeout_ends_within_its_attempts,
    test_trickle_of_one_byte_a_second_is_read_and_can_be_cancelled,
)


def test_eight_mib_declines_the_segments_and_streams_in_the_same_attempt(segmented):
    """Wine's WinHTTP has no isolated pools: the engine declines before its probe, as the POSIX platform
    does when told to refuse them."""
    test_segmented_download.test_engine_declines_and_single_stream_runs_in_the_same_attempt(
        segmented, "isolated-pool-refused")


def test_the_unchanged_program_refuses_the_cache_chain_wine_reports(wine_cache, origin):
    """Wine keeps no descriptor for files: every directory reads back as owned by the prefix user,
    so the program as shipped refuses the first one it creates. It fails closed: exit 5 before
    the lock, no line, no request, nothing created below C:\\ProgramData\\Quorvane."""
    shipped = load_variant(str(WINDOWS_BUILD), "quorvane-fetch")
    assert not shipped.test_only
    cache = wine_cache(None, variant=shipped)
    origin.serve(shipped.payload, url_path=shipped.url_path)
    result = cache.run()
    assert (result.exit_code, result.stdout, result.stderr) == (5, b"", b"")
    assert origin.requests() == [] and origin.connection_count() == 0
    company = cache.path.parent.parent
    assert company.is_dir() and list(company.iterdir()) == []


REFUSED = 65


def writable_by_others(path):
    os.chmod(path, os.stat(path).st_mode | 0o002)


# Wine reads every owner as the prefix user and follows Unix links without a reparse point, so
# these are the refusals it can show; the Linux scenarios hold the rest.
WINE_REFUSALS = [
    ("relative", "quorvane-fetch.exe", None, "its path is not a full path"),
    ("own folder writable by others", INSTALLED_FETCHER, lambda fetcher: writable_by_others(fetcher.parent),
     "someone other than the administrators"),
    ("drive root writable by others", INSTALLED_FETCHER, lambda fetcher: writable_by_others(fetcher.parents[2]),
     "someone other than the administrators"),
    ("another program", INSTALLED_FETCHER,
     lambda fetcher: shutil.copyfile(lane_variant("qf-8m").program, fetcher), "it is not the quorvane-fetch.exe"),
    ("device path", "\\\\.\\" + INSTALLED_FETCHER, None, "its path is a \\\\?\\ or device path"),
    ("prefixed path", "\\\\?\\" + INSTALLED_FETCHER, None, "its path is a \\\\?\\ or device path"),
    # Where Windows would fail the start itself (error 2), the client says why first.
    ("too long", LONG_FETCHER, lambda fetcher: install_deep_down(fetcher.parents[2], None),
     "its path is too long to check"),
]


@pytest.mark.parametrize("name, program, change, sentence", WINE_REFUSALS, ids=[r[0] for r in WINE_REFUSALS])
def test_the_client_refuses_a_fetcher_it_may_not_trust(wine_cache, origin, name, program, change, sentence):
    cache = wine_cache("qf-small")
    fetcher = install_fetcher(cache.drive, cache.variant.program)
    modes = {path: path.stat().st_mode for path in (fetcher.parent, cache.drive)}
    origin.serve(cache.variant.payload, url_path=cache.variant.url_path)
    try:
        if change:
            change(fetcher)
        client = client_driver(["wine", str(INSTALLER_CLIENT), "--program", program], cache.variant, cache.path,
                               cache.env)
        code, out, err = client.run("--digest", cache.variant.digest, "download")
    finally:
        for path, mode in modes.items():
            os.chmod(path, mode)
    assert (code, err) == (REFUSED, "")
    assert out.startswith("The fetcher was not started: " + sentence), out
    assert out.endswith(" in a folder that only administrators can change, such as Program Files.\n")
    assert origin.requests() == [] and not cache.path.exists()


PROBE_BODY = bytes(range(256)) * 700 + b"tail"  # 179204 bytes: several reads of 64 KiB


def test_winhttp_calls_print_the_same_on_both_builds(origin, lane, lane_pki, linux_build, tmp_path):
    """tests/conformance/winhttp_calls_probe against the test origin: the POSIX platform (reaching
    127.0.0.1:443 through its connect-to switch) and Wine's WinHTTP, row for row."""
    linux_program = linux_build / "conformance" / "winhttp_calls_probe"
    if not linux_program.exists():
        pytest.skip(f"{linux_program} is not built")
    body = tmp_path / "probe.bin"
    body.write_bytes(PROBE_BODY)
    origin.serve(str(body), url_path="/probe.bin", etag='"probe-v1"')
    arguments = [lane_pki.host, "/probe.bin"]
    linux_env = origin.client_env()
    linux_env["W32_WINHTTP_CONNECT_TO"] = f"{lane_pki.host}:443:127.0.0.1:443"
    linux = subprocess.run([str(linux_program), *arguments], env=linux_env, capture_output=True, timeout=120)
    wine = lane.run(WINDOWS_BUILD / "conformance" / "winhttp_calls_probe.exe", arguments, cwd=tmp_path)
    assert (linux.returncode, wine.returncode) == (0, 0), (linux.stdout, wine.stdout)
    rows = {side: result.stdout.decode("ascii").replace("\r\n", "\n").splitlines()
            for side, result in (("linux", linux), ("wine", wine))}
    assert f"read-to-the-end|ok|bytes={len(PROBE_BODY)}" in rows["linux"]
    differing = list(difflib.unified_diff(rows["wine"], rows["linux"], "wine", "linux", lineterm="", n=0))
    assert differing == [], "\n".join(differing)
    assert [r.header("Range") for r in origin.requests()] == [None, None]


FILLER = "f" * 1000
# Left out, with the reason (both are rows of tests/e2e/test_tls_matrix.py on the POSIX platform):
# - a head over 64 KiB: Windows documents WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE (64 KiB by
#   default) and the POSIX platform refuses it with 12182; Wine 8 takes a head of 70 KB;
# - two lengths, a later one shorter: Wine frames the body by the first and reads all of it; the
#   POSIX platform's libcurl ends the body at the later one, which it reports as a body cut short
#   (12030), never as a whole body.
RESPONSE_CASES = {
    # case: the fault that shapes its head
    "plain": {},
    "head-60k": {"headers": {f"X-Filler-{n:02}": FILLER for n in range(60)}},
    "two-lengths-shorter-first": {"headers": {"Content-Length": "1000"},
                                  "added_headers": [["Content-Length", str(len(PROBE_BODY))]]},
    "two-equal-lengths": {"added_headers": [["Content-Length", str(len(PROBE_BODY))]]},
}


def test_winhttp_answers_heads_beyond_its_rules_alike_on_both_builds(origin, lane, lane_pki, linux_build, tmp_path):
    """tests/conformance/winhttp_response_probe: a long head and two Content-Length fields, read
    with WinHttpQueryDataAvailable, on the POSIX platform and on Wine's WinHTTP, row for row: the body is
    framed and reported by the first field."""
    linux_program = linux_build / "conformance" / "winhttp_response_probe"
    assert linux_program.exists(), f"{linux_program} is not built"
    body = tmp_path / "probe.bin"
    body.write_bytes(PROBE_BODY)
    origin.serve(str(body), url_path="/probe.bin", etag='"probe-v1"')
    paths = [f"/probe.bin?case={case}" for case in RESPONSE_CASES]

    def script():
        origin.script([dict(fault, match=lambda r, case=case: r.target.endswith(f"case={case}"))
                       for case, fault in RESPONSE_CASES.items()])

    arguments = [lane_pki.host, *paths]
    linux_env = origin.client_env()
    linux_env["W32_WINHTTP_CONNECT_TO"] = f"{lane_pki.host}:443:127.0.0.1:443"
    script()
    linux = subprocess.run([str(linux_program), *arguments], env=linux_env, capture_output=True, timeout=120)
    script()
    wine = lane.run(WINDOWS_BUILD / "conformance" / "winhttp_response_probe.exe", arguments, cwd=tmp_path)
    assert (linux.returncode, wine.returncode) == (0, 0), (linux.stdout, wine.stdout)
    rows = {side: result.stdout.decode("ascii").replace("\r\n", "\n").splitlines()
            for side, result in (("linux", linux), ("wine", wine))}
    print("\n".join(rows["wine"]))
    assert f"/probe.bin?case=plain|ok|length={len(PROBE_BODY)}|ok|bytes={len(PROBE_BODY)}" in rows["linux"]
    differing = list(difflib.unified_diff(rows["wine"], rows["linux"], "wine", "linux", lineterm="", n=0))
    assert differing == [], "\n".join(differing)


def test_a_client_in_a_job_without_breakaway_still_puts_its_fetcher_in_a_job_of_its_own(wine_cache, tmp_path):
    """Deployment tools run a setup in a job that allows no breakaway, so its child starts in that
    job. Windows 8 and later nest jobs, and so does Wine 8: the client's job is nested in it and the
    fetcher runs, inheriting only its pipe. (Where a system refuses the job, the client ends the
    fetcher before its first instruction and fails with 64; no system here refuses.)"""
    cache = wine_cache("qf-small")
    install_fetcher(cache.drive, STAND_IN)
    driver = client_driver(["wine", str(INSTALLER_SIDE), "in-job", windows_path(STAND_IN_CLIENT),
                            "--program", INSTALLED_FETCHER], cache.variant, cache.path, dict(cache.env))
    report = tmp_path / "handles.txt"
    code, out, held = run_stand_in(driver, report, windows_path(report), [COMPLETE])
    assert code == 0 and out.splitlines()[-1].startswith("Done: "), out
    assert held.others == [] and held.output_is_a_pipe, held
    # Created in the client's job, and in the system directory, not the caller's working directory.
    assert held.directory.lower() == "c:\\windows\\system32", held


SWAP_RUNS = 40


def test_a_folder_renamed_while_clients_start_the_fetcher_never_runs_another_program(wine_cache, tmp_path):
    """A program renames the fetcher's folder away and another folder, with another program of the
    same name, into its place, and back, in a loop, while clients check and start the fetcher: the
    client holds every folder of the path from its checks until the child has started, so a swap
    either waits or lands where the client refuses what it finds."""
    cache = wine_cache("qf-small")
    fetcher = install_fetcher(cache.drive, cache.variant.program)
    fake = fetcher.parent.with_name("Quorvane-fake")
    fake.mkdir(mode=0o755)
    shutil.copyfile(STAND_IN, fake / "quorvane-fetch.exe")
    ran, stop = tmp_path / "fake-ran.txt", tmp_path / "stop"
    env = dict(cache.env, QF_STAND_IN_REPORT=windows_path(ran))
    folder = INSTALLED_FETCHER.rsplit("\\", 1)[0]
    swapper = subprocess.Popen(["wine", str(INSTALLER_SIDE), "swap-folder", folder, folder + "-fake", windows_path(stop)],
                               env=env, stdout=subprocess.PIPE, text=True)
    codes = []
    try:
        assert swapper.stdout.readline().strip() == "swapping", "the swapper did not start"
        for _ in range(SWAP_RUNS):
            codes.append(subprocess.run(["wine", str(INSTALLER_CLIENT), "--program", INSTALLED_FETCHER, "check-url",
                                         cache.variant.url], env=env, capture_output=True, timeout=120).returncode)
    finally:
        stop.touch()
        said = swapper.communicate(timeout=120)[0].split()
    assert not ran.exists(), f"the program swapped in ran: {codes}"
    assert said[0] == "swapped" and int(said[1]) > 0, f"no swap happened: {said}"
    # The window between the checks and the start is too short for the loop to hit often; that the
    # hold is there shows in the renames it refused (32) while a client held the folders.
    assert said[2] == "blocked" and int(said[3]) > 0, f"no rename met the hold: {said}"
    assert set(codes) <= {0, 64, REFUSED}, codes
    assert fetcher.exists()
    print(f"codes {codes}; {' '.join(said)}")
