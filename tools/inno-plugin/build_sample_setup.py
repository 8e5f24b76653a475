"""Builds the sample Inno Setup setup around a fetcher of the Windows build, with the Inno Setup
compiler (ISCC.exe, 32-bit) under Wine:

    /usr/bin/python3 tools/inno-plugin/build_sample_setup.py [--build-dir build/windows]
        [--variant quorvane-fetch] [--output SETUP.exe] [--url URL]

The build directory is $QUORVANE_BUILD_DIR when set.
The fetcher, its payload digest and its download URL come from <build-dir>/variants/<variant>.json,
the DLL built with that fetcher from <build-dir>/inno/ (the primary program's) or
<build-dir>/inno/<variant>/ (a test variant's): a DLL starts only the fetcher it was built with.
--url makes a setup for another URL than the fetcher's (which the fetcher then refuses). The
compiler is tools/setup.sh's (inno_compiler.py); Wine runs it in $WINEPREFIX. Prints the
setup's path.
"""
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools"))
from sample_setups import PRIMARY, fetcher_inputs, main, overridden, plugin_folder, variant_settings  # noqa: E402

sys.path.insert(0, str(HERE))
from inno_compiler import ISCC  # noqa: E402,F401  (the lane takes it from here)



def windows_path(path):
    """A host path as a program under Wine names it (drive Z: is the host's root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def setup_inputs(build_dir, variant=PRIMARY):
    """What a setup is built around: the fetcher, its payload digest and download URL, and
    QuorvaneFetchInno.dll, the DLL built with that fetcher."""
    build_dir = Path(build_dir).resolve()
    settings = variant_settings(build_dir, variant)
    dll = plugin_folder(build_dir, "inno", variant) / "QuorvaneFetchInno.dll"
    if not dll.exists():
        raise FileNotFoundError(f"the DLL is not built at {dll}: cmake --build {build_dir}")
    return dict(fetcher_inputs(settings, windows_path), PLUGIN_DLL=windows_path(dll))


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
    defines = overridden(setup_inputs(build_dir, variant), url, fetcher, windows_path)
    output = Path(output or Path(build_dir).resolve() / "inno" / f"{variant}-setup.exe").resolve()
    defines["OUTPUT_DIR"] = windows_path(output.parent)
    defines["OUTPUT_NAME"] = output.stem
    output.parent.mkdir(parents=True, exist_ok=True)
    iscc(script or HERE / "sample_setup.iss", defines, env)
    return output


if __name__ == "__main__":
    main(__doc__, build_setup, os.environ.get("QUORVANE_BUILD_DIR", str(ROOT / "build" / "windows")),
         (OSError, RuntimeError, subprocess.TimeoutExpired))
