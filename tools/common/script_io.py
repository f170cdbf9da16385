"""What the Python drafting tools share: a failed input or output ends the
tool with one line naming the file and the reason, never a traceback.

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import script_io
    ...
    script_io.run(main, "tool_name")
"""
import os
import sys


def write_file(path, text):
    """Writes text to path; a failure raises OSError naming path."""
    try:
        with open(path, "w") as f:
            f.write(text)
    except OSError as e:  # a failed write names no file of its own
        raise OSError(e.errno, e.strerror, path) from None


def run(main, name):
    """Exits with main()'s status, or with 1 and `name: file: reason` on
    stderr when a file or standard output fails."""
    try:
        status = main()
        sys.stdout.flush()  # a closed pipe shows here, not at exit
    except BrokenPipeError:
        # The reader stopped early (`| head -1`). Standard output goes to
        # /dev/null so that the exit does not fail on it again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(f"{name}: standard output was closed before the end")
    except OSError as e:
        sys.exit(f"{name}: {e.filename or 'standard output'}: {e.strerror}")
    sys.exit(status)
