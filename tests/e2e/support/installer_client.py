"""The reference installer client as a scenario drives it, on either build."""
import subprocess

from support.download_run import RUN_TIMEOUT


def client_driver(command, variant, directory, env, pass_fds=(), finished=None):
    """The `client` fixture's value: `command` is the client's command line up to its own
    arguments (its --program included); `variant` and `directory` name the cache it fills;
    `pass_fds` stay open in the client, as inheritable handles of its own. `finished(command,
    exit code, stdout, stderr, env)`, when given, judges each run's start before its answer is
    read (the Wine lane's: a 1 is Wine's)."""

    class Client:
        @staticmethod
        def start(*args):
            return subprocess.Popen([*command, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True, pass_fds=pass_fds)

        @staticmethod
        def run(*args):
            started = Client.start(*args)
            out, err = started.communicate(timeout=RUN_TIMEOUT)
            if finished is not None:
                finished([*command, *args], started.returncode, out, err, env)
            return started.returncode, out, err

    Client.variant = variant
    Client.directory = directory
    Client.env = env
    return Client
