"""URLs for the URL-check mode: only the build-time download URL, exactly as written, passes.

Each case is a template filled in from the build's settings: {url} the download URL, {host}
and {HOST} the download host as configured and in capitals, {path} the request path, {digest}
and {DIGEST} the payload's SHA-256 in lower and upper case, {version} the project's version.
"""

from cases import caller_contract
from server.release_version import PATH_PREFIX, VERSION

PERMITTED_EXIT_CODE = caller_contract.exit_codes()["success"]
REFUSED_EXIT_CODE = caller_contract.exit_codes()["urlPolicy"]

# (id, template, exit code)
URL_CASES = [
    ("download-url", "{url}", PERMITTED_EXIT_CODE),
    # Split the same way, but not written the same way.
    ("host-in-capitals", "https://{HOST}{path}", REFUSED_EXIT_CODE),
    ("host-first-letter-capital", "https://{Host}{path}", REFUSED_EXIT_CODE),
    ("scheme-in-capitals", "HTTPS://{host}{path}", REFUSED_EXIT_CODE),
    ("default-port-written", "https://{host}:443{path}", REFUSED_EXIT_CODE),
    ("empty-port", "https://{host}:{path}", REFUSED_EXIT_CODE),
    # Another port, scheme, query, fragment or user information.
    ("other-port", "https://{host}:8443{path}", REFUSED_EXIT_CODE),
    ("plain-http", "http://{host}{path}", REFUSED_EXIT_CODE),
    ("plain-http-port-443", "http://{host}:443{path}", REFUSED_EXIT_CODE),
    ("query", "{url}?x=1", REFUSED_EXIT_CODE),
    ("empty-query", "{url}?", REFUSED_EXIT_CODE),
    ("fragment", "{url}#part", REFUSED_EXIT_CODE),
    ("empty-fragment", "{url}#", REFUSED_EXIT_CODE),
    ("user", "https://user@{host}{path}", REFUSED_EXIT_CODE),
    ("user-and-password", "https://user:secret@{host}{path}", REFUSED_EXIT_CODE),
    ("password-only", "https://:secret@{host}{path}", REFUSED_EXIT_CODE),
    ("empty-user-information", "https://@{host}{path}", REFUSED_EXIT_CODE),
    ("host-as-user-of-another", "https://{host}@elsewhere.test{path}", REFUSED_EXIT_CODE),
    # Another host.
    ("other-host", "https://elsewhere.test{path}", REFUSED_EXIT_CODE),
    ("host-with-suffix", "https://{host}.elsewhere.test{path}", REFUSED_EXIT_CODE),
    ("host-with-prefix", "https://x{host}{path}", REFUSED_EXIT_CODE),
    ("host-trailing-dot", "https://{host}.{path}", REFUSED_EXIT_CODE),
    ("host-ipv4", "https://127.0.0.1{path}", REFUSED_EXIT_CODE),
    ("host-lookalike-non-ascii", "https://{host_lookalike}{path}", REFUSED_EXIT_CODE),
    # Another path.
    ("digest-in-capitals", "https://{host}" + PATH_PREFIX + "{DIGEST}.7z", REFUSED_EXIT_CODE),
    ("extension-in-capitals", "https://{host}" + PATH_PREFIX + "{digest}.7Z", REFUSED_EXIT_CODE),
    ("other-digest", "https://{host}" + PATH_PREFIX + "{other_digest}.7z", REFUSED_EXIT_CODE),
    ("trailing-slash", "{url}/", REFUSED_EXIT_CODE),
    ("dot-segment", "https://{host}/releases/./Quorvane/{version}/{digest}.7z", REFUSED_EXIT_CODE),
    ("dot-dot-segment", "https://{host}/releases/x/../Quorvane/{version}/{digest}.7z", REFUSED_EXIT_CODE),
    ("double-slash", "https://{host}/{path}", REFUSED_EXIT_CODE),
    ("percent-encoded-letter", "https://{host}/%72eleases/Quorvane/{version}/{digest}.7z", REFUSED_EXIT_CODE),
    ("no-path", "https://{host}", REFUSED_EXIT_CODE),
    ("root-path", "https://{host}/", REFUSED_EXIT_CODE),
    # Text around the URL, or no URL at all.
    ("leading-blank", " {url}", REFUSED_EXIT_CODE),
    ("trailing-blank", "{url} ", REFUSED_EXIT_CODE),
    ("backslashes", "https:\\\\{host}" + PATH_PREFIX.replace("/", "\\") + "{digest}.7z", REFUSED_EXIT_CODE),
    ("unsupported-scheme", "ftp://{host}{path}", REFUSED_EXIT_CODE),
    ("no-scheme", "{host}{path}", REFUSED_EXIT_CODE),
    ("one-slash", "https:/{host}{path}", REFUSED_EXIT_CODE),
    ("port-too-large", "https://{host}:65536{path}", REFUSED_EXIT_CODE),
    ("empty", "", REFUSED_EXIT_CODE),
    ("not-a-url", "payload.7z", REFUSED_EXIT_CODE),
    ("very-long", "{url}" + "a" * 8000, REFUSED_EXIT_CODE),
]


def fill(template, host, digest):
    """The URL of a case for a build with this download host and digest."""
    path = PATH_PREFIX + digest + ".7z"
    other_digest = ("f" if digest[0] != "f" else "e") + digest[1:]
    return template.format(
        url="https://" + host + path,
        host=host,
        HOST=host.upper(),
        Host=host[:1].upper() + host[1:],
        host_lookalike=host.replace("o", "\u043e", 1),  # a Cyrillic o
        path=path,
        digest=digest,
        DIGEST=digest.upper(),
        other_digest=other_digest,
        version=VERSION,
    )
