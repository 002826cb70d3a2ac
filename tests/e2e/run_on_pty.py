#!/usr/bin/env python3
"""Runs a command with its standard error on a pseudo-terminal.

    run_on_pty.py [--stdout] COLUMNS TERMINAL_FILE [INTERRUPT_TEXT] -- COMMAND...

Standard input is /dev/null and standard output is this script's own, or with
--stdout the terminal too, as a user's console has both. Every
byte the command writes to the terminal, which is COLUMNS wide, is saved in
TERMINAL_FILE once the command has ended. With INTERRUPT_TEXT the command gets
SIGINT as soon as the terminal has shown that text; a SIGINT to this script is
passed on to it. The exit code is the command's, or 128 and the signal's
number.
"""

import ctypes
import errno
import fcntl
import os
import pty
import signal
import struct
import subprocess
import sys
import termios
import tty


def die_with_parent():
    # A command whose helper is killed is killed with it: no test leaves a process behind.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def main(argv):
    split = argv.index("--")
    options, command = argv[1:split], argv[split + 1:]
    both = options[:1] == ["--stdout"]
    if both:
        options = options[1:]
    columns, terminal_file = int(options[0]), options[1]
    interrupt_text = options[2].encode() if len(options) > 2 else None

    master, slave = pty.openpty()
    # Raw, so the bytes saved are the bytes written.
    tty.setraw(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave if both else None, stderr=slave,
                             preexec_fn=die_with_parent)
    os.close(slave)
    signal.signal(signal.SIGINT, lambda *_: child.send_signal(signal.SIGINT))

    shown = b""
    interrupted = False
    while True:
        try:
            data = os.read(master, 65536)
        except OSError as error:
            if error.errno != errno.EIO:  # EIO: the last writer has closed the terminal
                raise
            break
        if not data:
            break
        shown += data
        if interrupt_text and not interrupted and interrupt_text in shown:
            child.send_signal(signal.SIGINT)
            interrupted = True
    code = child.wait()
    os.close(master)
    with open(terminal_file, "wb") as out:
        out.write(shown)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
