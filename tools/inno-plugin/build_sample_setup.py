"""Builds the sample Inno Setup setup around a fetcher of the Windows build, with the Inno Setup
compiler (ISCC.exe, 32-bit) under Wine:

    /usr/bin/python3 tools/inno-plugin/build_sample_setup.py [--build-dir build/windows]
        [--variant quorvane-fetch] [--output SETUP.exe] [--url URL]

The build directory is $QUORVANE_BUILD_DIR when set.
The fetcher, its payload digest and its download URL come from <build-dir>/variants/<variant>.json,
the DLL built with that fetcher from <build-dir>/inno/ (the primary program's) or
<build-dir>/inno/<variant>/ (a test variant's): a DLL starts only the fetcher it was built with.
--url makes a setup for another URL than the fetcher's (which the fetcher then refuses). The
compiler is tools/setup.sh's (QUORVANE_ISCC names another); Wine runs it in $WINEPREFIX. Prints the
setup's path.
"""
import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
PRIMARY = "quorvane-fetch"
ISCC = Path(os.environ.get("QUORVANE_ISCC", "/var/cache/quorvane/innosetup-6.4.1/node_modules/innosetup/bin/ISCC.exe"))


def windows_path(path):
    """A host path as a program under Wine names it (drive Z: is the host's root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def setup_inputs(build_dir, variant=PRIMARY):
    """What a setup is built around: the fetcher, its payload digest and download URL, and
    QuorvaneFetchInno.dll, the DLL built with that fetcher."""
    build_dir = Path(build_dir).resolve()
    with open(build_dir / "variants" / f"{variant}.json") as f:
        settings = json.load(f)
    dll = (build_dir / "inno" if variant == PRIMARY else build_dir / "inno" / variant) / "QuorvaneFetchInno.dll"
    if not dll.exists():
        raise FileNotFoundError(f"the DLL is not built at {dll}: cmake --build {build_dir}")
    return {
        "FETCHER": windows_path(settings["program"]),
        "PAYLOAD_DIGEST": settings["digest"],
        "DOWNLOAD_URL": settings["url"],
        "PLUGIN_DLL": windows_path(dll),
    }


def iscc(script, defines, env=None):
    """Compiles `script` with ISCC under Wine (env: the Wine environment, the caller's by default)."""
    if not ISCC.exists():
        raise FileNotFoundError(f"the Inno Setup compiler is not at {ISCC}: bash tools/setup.sh")
    command = ["wine", str(ISCC), "/Q", *(f"/D{name}={value}" for name, value in defines.items()), windows_path(script)]
    built = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
    if built.returncode != 0:
        raise RuntimeError(f"ISCC failed ({built.returncode}):\n" + built.stdout.decode(errors="replace"))


def build_setup(build_dir, variant=PRIMARY, output=None, url=None, fetcher=None, env=None, script=None):
    """fetcher: another program to bundle in place of the variant's (which its DLL refuses)."""
    defines = setup_inputs(build_dir, variant)
    output = Path(output or Path(build_dir).resolve() / "inno" / f"{variant}-setup.exe").resolve()
    if url:
        defines["DOWNLOAD_URL"] = url
    if fetcher:
        defines["FETCHER"] = windows_path(fetcher)
    defines["OUTPUT_DIR"] = windows_path(output.parent)
    defines["OUTPUT_NAME"] = output.stem
    output.parent.mkdir(parents=True, exist_ok=True)
    iscc(script or HERE / "sample_setup.iss", defines, env)
    return output


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("QUORVANE_BUILD_DIR", str(ROOT / "build" / "windows")))
    parser.add_argument("--variant", default=PRIMARY)
    parser.add_argument("--output")
    parser.add_argument("--url")
    arguments = parser.parse_args()
    try:
        print(build_setup(arguments.build_dir, arguments.variant, arguments.output, arguments.url))
    except (OSError, RuntimeError, subprocess.TimeoutExpired) as failure:
        sys.exit(str(failure))


if __name__ == "__main__":
    main()
