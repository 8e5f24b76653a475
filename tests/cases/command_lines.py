"""Misuses of the command line. Each one must end with exit code 5, print nothing and touch
nothing, on every build."""

from cases import caller_contract
from server.release_version import PATH_PREFIX

CACHE_DIR = "C:\\ProgramData\\Quorvane\\Cache"
STATUS = CACHE_DIR + "\\status.txt"
EVENT = "Local\\QuorvaneDownloadCancel-1f"
URL = "https://downloads.quorvane.test" + PATH_PREFIX + "0" * 64 + ".7z"

MISUSE_EXIT_CODE = caller_contract.exit_codes()["local"]

# (id, arguments after the program path)
MISUSES = [
    ("no-arguments", []),
    ("cache-dir-only", ["--cache-dir", CACHE_DIR]),
    ("no-cancel-event", ["--cache-dir", CACHE_DIR, "--status", STATUS]),
    ("no-status", ["--cache-dir", CACHE_DIR, "--cancel-event", EVENT]),
    ("no-cache-dir", ["--status", STATUS, "--cancel-event", EVENT]),
    ("last-option-without-value", ["--cache-dir", CACHE_DIR, "--status", STATUS, "--cancel-event"]),
    ("first-option-without-value", ["--cache-dir"]),
    ("empty-cache-dir", ["--cache-dir", "", "--status", STATUS, "--cancel-event", EVENT]),
    ("empty-status", ["--cache-dir", CACHE_DIR, "--status", "", "--cancel-event", EVENT]),
    ("empty-cancel-event", ["--cache-dir", CACHE_DIR, "--status", STATUS, "--cancel-event", ""]),
    # The last of two values counts: here the second one empties the option again.
    ("repeated-option-emptied",
     ["--cache-dir", CACHE_DIR, "--status", STATUS, "--cancel-event", EVENT, "--cache-dir", ""]),
    # An option name where its value belongs leaves that option empty.
    ("option-name-as-value", ["--cache-dir", "--status", "--cancel-event", EVENT]),
    # Names match exactly: letter case, the equals form and abbreviations are unknown options.
    ("name-in-capitals", ["--CACHE-DIR", CACHE_DIR, "--status", STATUS, "--cancel-event", EVENT]),
    ("name-mixed-case", ["--cache-dir", CACHE_DIR, "--Status", STATUS, "--cancel-event", EVENT]),
    ("name-with-equals", ["--cache-dir=" + CACHE_DIR, "--status", STATUS, "--cancel-event", EVENT]),
    ("name-with-equals-pairs",
     ["--cache-dir=" + CACHE_DIR, "--status=" + STATUS, "--cancel-event=" + EVENT]),
    ("name-missing-letter", ["--cache-di", CACHE_DIR, "--status", STATUS, "--cancel-event", EVENT]),
    ("name-extra-letter", ["--cache-dirs", CACHE_DIR, "--status", STATUS, "--cancel-event", EVENT]),
    ("name-single-dash", ["-cache-dir", CACHE_DIR, "--status", STATUS, "--cancel-event", EVENT]),
    ("name-trailing-blank", ["--cache-dir ", CACHE_DIR, "--status", STATUS, "--cancel-event", EVENT]),
    ("name-non-ascii", ["--cache-d\u00efr", CACHE_DIR, "--status", STATUS, "--cancel-event", EVENT]),
    ("unknown-option", ["--verbose", "1", "--cache-dir", CACHE_DIR, "--status", STATUS,
                        "--cancel-event", EVENT]),
    ("value-without-name", [CACHE_DIR]),
    # The two side modes take exactly one argument each, and only in first place.
    ("cleanup-alone", ["--cleanup"]),
    ("cleanup-two-arguments", ["--cleanup", CACHE_DIR, "extra"]),
    ("cleanup-not-first", ["--status", STATUS, "--cleanup", CACHE_DIR]),
    ("cleanup-in-capitals", ["--CLEANUP", CACHE_DIR]),
    ("validate-alone", ["--validate-url-only"]),
    ("validate-two-arguments", ["--validate-url-only", URL, "extra"]),
    ("validate-not-first", ["--cache-dir", CACHE_DIR, "--validate-url-only", URL]),
    ("validate-mixed-case", ["--Validate-Url-Only", URL]),
    ("validate-with-equals", ["--validate-url-only=" + URL]),
    ("both-modes", ["--validate-url-only", URL, "--cleanup", CACHE_DIR]),
]
