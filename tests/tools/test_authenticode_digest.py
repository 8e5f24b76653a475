"""The fetcher's pin (tools/authenticode_digest.py): the digest that osslsigncode calculates for a
real program built here, unsigned, signed, signed again with another key and with its signature
removed; and on the table of small images (tests/cases/pe_images.py), which the C++ rows of the
callers (tests/unit/client) read too: signing, re-signing and the checksum leave the pin as it is,
any other byte changes it, a malformed image is refused."""

import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(ROOT / "tests" / "release"))
sys.path.insert(0, str(ROOT / "tests" / "cases"))
from authenticode_digest import NotHashable, authenticode_digest, fetcher_pin  # noqa: E402
from pe_images import MALFORMED, OTHER_PIN, SAME_PIN  # noqa: E402
from signing_pki import make_test_pki  # noqa: E402

MINGW_CC = "x86_64-w64-mingw32-gcc-posix"
PROGRAM = "int main(void) { return 7; }\n"
CALCULATED = re.compile(r"Calculated message digest\s*:\s*([0-9A-F]{64})")


def run(*args, cwd):
    done = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"{args[0]} failed:\n{done.stdout}{done.stderr}"
    return done.stdout


class PinOfSmallImagesTest(unittest.TestCase):
    def test_signing_and_the_checksum_leave_the_pin_as_it_is(self):
        pins = {}
        for name, data, same_as in SAME_PIN:
            with self.subTest(name):
                pins[name] = authenticode_digest(data)
                self.assertRegex(pins[name], "^[0-9a-f]{64}$")
                if same_as:
                    self.assertEqual(pins[name], pins[same_as])
        self.assertNotEqual(pins["unsigned"], pins["odd-length"])

    def test_any_other_changed_byte_changes_the_pin(self):
        unsigned = authenticode_digest(SAME_PIN[0][1])
        for name, data in OTHER_PIN:
            with self.subTest(name):
                self.assertNotEqual(authenticode_digest(data), unsigned)

    def test_a_malformed_image_is_refused(self):
        for name, data in MALFORMED:
            with self.subTest(name):
                with self.assertRaises(NotHashable):
                    authenticode_digest(data)
                if data[:2] == b"MZ":  # a Windows program has no plain-digest pin either
                    with self.assertRaises(NotHashable):
                        fetcher_pin(data)


class PinAgreesWithOsslsigncodeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = pathlib.Path(tempfile.mkdtemp(prefix="pin-test-"))
        cls.keys = [make_test_pki(cls.directory / name, "pin test password") for name in ("ours", "theirs")]
        (cls.directory / "program.c").write_text(PROGRAM)
        run(MINGW_CC, "-O2", "program.c", "-o", "program.exe", cwd=cls.directory)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def sign(self, source: pathlib.Path, key, output: str) -> pathlib.Path:
        run("osslsigncode", "sign", "-pkcs12", key.pkcs12, "-readpass", key.password_file, "-h", "sha256",
            "-in", source, "-out", output, cwd=self.directory)
        return self.directory / output

    def calculated_digest(self, program: pathlib.Path, key) -> str:
        output = run("osslsigncode", "verify", "-CAfile", key.ca, "-in", program, cwd=self.directory)
        found = CALCULATED.search(output)
        self.assertIsNotNone(found, output)
        return found.group(1).lower()

    def test_the_pin_is_osslsigncodes_digest_unsigned_signed_re_signed_and_with_the_signature_removed(self):
        built = self.directory / "program.exe"
        odd = self.directory / "odd.exe"
        odd.write_bytes(built.read_bytes() + b"abc")  # off an 8-byte boundary: the signer pads it
        for unsigned in (built, odd):
            with self.subTest(unsigned.name):
                ours, theirs = self.keys
                signed = self.sign(unsigned, ours, f"{unsigned.stem}.signed.exe")
                re_signed = self.sign(signed, theirs, f"{unsigned.stem}.re-signed.exe")
                removed = self.directory / f"{unsigned.stem}.removed.exe"
                run("osslsigncode", "remove-signature", "-in", re_signed, "-out", removed, cwd=self.directory)
                pin = authenticode_digest(unsigned.read_bytes())
                self.assertEqual(self.calculated_digest(signed, ours), pin)
                self.assertEqual(self.calculated_digest(re_signed, theirs), pin)
                self.assertNotEqual(re_signed.read_bytes(), signed.read_bytes())
                for program in (signed, re_signed, removed):
                    self.assertEqual(authenticode_digest(program.read_bytes()), pin, program.name)


if __name__ == "__main__":
    unittest.main()
