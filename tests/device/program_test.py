#!/usr/bin/python3
"""The built program as a user starts it: command line, audio out, screen, exit.

Usage: program_test.py PROGRAM [EMULATOR ...] [-- unittest arguments]

Each case runs the program in a temporary directory of its own, with a
configuration whose audio device is a file or a FIFO there and wake-lock
files there, so nothing outside is written. As root the program is started
without the right to raise real-time priority, as a user would run it.
"""

import os
import resource
import select
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
import png_pixels  # noqa: E402  the tests' PNG reader that is not libpng

try:
    import numpy as np
except ImportError as e:  # a clear stop instead of a failure deep in a case
    sys.exit("program_test: python3-numpy is missing (tools/setup.sh installs it): %s" % e)

PROGRAM = None
EMULATOR = []
# ASan and qemu both slow the program down many times.
TIMEOUT = 120

CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Tessarovine-data>
<Tessarovine-data>
<CONFIGURATION>
<par name="sample_rate" value="{rate}" />
<par name="sound_buffer_size" value="{block}" />
<string name="linux_oss_wave_out_dev">{device}</string>
<BANKROOT id="0"><string name="bank_root">{banks}</string></BANKROOT>
</CONFIGURATION>
</Tessarovine-data>
"""


def unprivileged():
    """The prefix that takes the real-time right away from a root process."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--bounding-set=-sys_nice", "--inh-caps=-sys_nice", "--"]


class Run:
    """One start of the program in its own directory."""

    def __init__(self, testcase, rate=11025, block=256, device="out.raw"):
        self.dir = tempfile.TemporaryDirectory(prefix="tess-program-")
        self.path = self.dir.name
        testcase.addCleanup(self.dir.cleanup)
        self.device = os.path.join(self.path, device)
        os.mkdir(os.path.join(self.path, "banks"))
        with open(os.path.join(self.path, "tessarovineXML.cfg"), "w") as f:
            f.write(CONFIG.format(rate=rate, block=block, device=self.device,
                                  banks=os.path.join(self.path, "banks")))
        if device == "out.raw":
            open(self.device, "wb").close()
        for name in ("wake_lock", "wake_unlock"):
            open(os.path.join(self.path, name), "w").close()
        self.env = dict(os.environ)
        self.env["TESS_WAKE_LOCK"] = os.path.join(self.path, "wake_lock")
        self.env["TESS_WAKE_UNLOCK"] = os.path.join(self.path, "wake_unlock")
        self.env.pop("TESS_EVENT_FILE", None)

    def command(self, args):
        return unprivileged() + EMULATOR + [PROGRAM] + list(args)

    def run(self, args, events=None, stdin_closed=False, close=(0,)):
        """Runs to its end; events None gives an empty standard input. With
        stdin_closed the descriptors in close are closed in the program."""
        kw = dict(cwd=self.path, env=self.env, capture_output=True, timeout=TIMEOUT)
        if stdin_closed:
            kw["stdin"] = subprocess.DEVNULL
            kw["preexec_fn"] = lambda: [os.close(fd) for fd in close]
        else:
            kw["input"] = (events or "").encode()
        return subprocess.run(self.command(args), **kw)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()


def pcm(data):
    """Interleaved little-endian 16-bit stereo as (left, right) arrays."""
    frames = len(data) // 4
    samples = np.array(struct.unpack("<%dh" % (2 * frames), data[: 4 * frames]), dtype=float)
    return samples[0::2], samples[1::2]


def peakfrequency(x, rate):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    spectrum[0] = 0.0
    return np.argmax(spectrum) * rate / len(x)


class CommandLine(unittest.TestCase):
    """Options as real processes: exit codes and what they print."""

    def test_help_and_bad_options_print_the_usage_and_start_no_engine(self):
        for args in (["-h"], ["--help"], ["-x"], ["--no-such-option"], ["-o"]):
            with self.subTest(args=args):
                r = Run(self).run(args)
                self.assertEqual(r.returncode, 0, r.stderr)
                out, err = r.stdout.decode(), r.stderr.decode()
                self.assertTrue(out.startswith("Usage: tessarovine [OPTION]\n\n"), out)
                self.assertIn("  -L file, --load-instrument=FILE\t\t loads a .xit file\n", out)
                self.assertTrue(out.endswith("user interface\n\n\n"), out)
                self.assertNotIn("Sample Rate", err)
                bad = "ERROR:Bad option or parameter.\n\n" in err
                self.assertEqual(bad, args[0] not in ("-h", "--help"), err)

    def test_no_arguments_suggest_the_help(self):
        r = Run(self).run([])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Try 'tessarovine --help' for command-line options.\n", r.stderr.decode())

    def test_values_refused_end_with_status_1(self):
        cases = [
            (["-b", "1"], "ERROR:Incorrect buffer size: 1\n"),
            (["-b", "abc"], "ERROR:Incorrect buffer size: abc\n"),
            (["--buffer-size"], "ERROR:Incorrect buffer size: \n"),
            (["-r", "3999"], "ERROR:Incorrect sample rate: 3999\n"),
            # A long option takes its value only when joined by "=".
            (["--sample-rate", "22050"], "ERROR:Incorrect sample rate: \n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = Run(self).run(args)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.decode())
                self.assertNotIn("Sample Rate", r.stderr.decode())

    def test_accepted_values_reach_the_engine(self):
        # (arguments, rate, block, oscil size, message expected on standard error or None)
        rounding = "\nOSCIL_SIZE is wrong (must be 2^n) or too small. Adjusting to %d.\n"
        cases = [
            (["-r", "22050"], 22050, 256, 1024, None),
            (["--sample-rate=22050", "-b", "2"], 22050, 2, 1024, None),
            (["--buffer-size=64"], 11025, 64, 1024, None),
            (["-o", "1000"], 11025, 256, 1024, rounding % 1024),
            (["-o", "1024"], 11025, 256, 1024, None),
            (["-o", "257"], 11025, 256, 256, rounding % 256),
            (["-o", "258"], 11025, 256, 512, rounding % 512),
            (["--oscil-size"], 11025, 256, 256, rounding % 256),
            (["-o", "100"], 11025, 256, 256, rounding % 256),
            # Beyond what the configuration file accepts: capped, with a message.
            (["-b", "2", "-r", "4000000"], 1024000, 2, 1024,
             "\nSAMPLE_RATE is too large. Adjusting to 1024000.\n"),
            (["-b", "100000"], 11025, 8192, 1024,
             "\nSOUND_BUFFER_SIZE is too large. Adjusting to 8192.\n"),
            (["-b", "99999999999999999999"], 11025, 8192, 1024,
             "\nSOUND_BUFFER_SIZE is too large. Adjusting to 8192.\n"),
            (["-o", "1000000000"], 11025, 256, 131072,
             "\nOSCIL_SIZE is too large. Adjusting to 131072.\n"),
        ]
        for args, rate, block, oscil, message in cases:
            with self.subTest(args=args):
                r = Run(self).run(args, stdin_closed=True)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 0, err)
                self.assertIn("\nSample Rate = \t\t%d\n" % rate, err)
                self.assertIn("Sound Buffer Size = \t%d samples\n" % block, err)
                self.assertIn("Internal latency = \t%.1f ms\n" % (block * 1000.0 / rate), err)
                self.assertIn("ADsynth Oscil.Size = \t%d samples\n" % oscil, err)
                if message:
                    self.assertIn(message, err)
                else:
                    self.assertNotIn("Adjusting", err)

    def test_latency_is_printed_to_a_tenth(self):
        r = Run(self).run(["-r", "11025", "-b", "256"], stdin_closed=True)
        self.assertIn("Internal latency = \t23.2 ms\n", r.stderr.decode())

    def test_files_that_do_not_load_end_with_status_1(self):
        run = Run(self)
        r = run.run(["-l", "missing.xmt"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("ERROR:Could not load master file  missing.xmt .\n", r.stderr.decode())
        r = run.run(["--load-instrument=missing.xit"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("ERROR:Could not load instrument file missing.xit.\n", r.stderr.decode())

    def test_one_character_file_names_are_ignored(self):
        r = Run(self).run(["-l", "x", "-L", "y"], stdin_closed=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("ERROR", r.stderr.decode())
        self.assertNotIn("loaded", r.stdout.decode())

    def test_a_setup_file_loads(self):
        run = Run(self)
        # An empty "MASTER" branch is a valid setup that keeps every default.
        with open(os.path.join(run.path, "empty.xmt"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE Tessarovine-data>\n'
                    "<Tessarovine-data>\n<MASTER>\n</MASTER>\n</Tessarovine-data>\n")
        r = run.run(["--load=empty.xmt"], stdin_closed=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Master file loaded.\n", r.stdout.decode())


class Playing(unittest.TestCase):
    """A touch on the screen, heard in the audio device and seen in the PNG."""

    NOTE_69_X = 352  # octave 1 of a 600-pixel screen, key 9: A above middle C
    EVENTS = ("wait 300\ndown 352 70\nwait 700\nup 352 70\nwait 200\n"
              "png screen.png\nkey 23\nmenu 111\n")

    def expect_note(self, data, rate):
        left, right = pcm(data)
        self.assertGreater(len(left), rate // 4, "too little audio captured")
        self.assertGreater(np.max(np.abs(left)), 100, "the touch made no sound")
        freq = peakfrequency(left, rate)
        self.assertLess(abs(freq - 440.0), 440.0 * 0.01, "peak at %.1f Hz" % freq)

    def expect_keyboard(self, path):
        width, height, channels, rows = png_pixels.decode(path, 800)
        self.assertEqual((width, height), (600, 800))

        def pixel(x, y):
            return rows[y][x * channels]

        # Key 0 (C) is outlined, key 1 (C sharp) filled, at kw = 16.
        self.assertEqual(pixel(8, 70), 255)
        self.assertEqual(pixel(24, 70), 0)
        self.assertEqual(pixel(0, 70), 0)
        # Below the keys the screen is white.
        self.assertEqual(pixel(300, 130), 255)

    def test_a_touch_sounds_in_a_fifo_and_exit_ends_with_status_0(self):
        run = Run(self, rate=11025, block=256, device="out.fifo")
        os.mkfifo(run.device)
        # Opened first and without blocking: the program's open waits for a reader.
        fd = os.open(run.device, os.O_RDONLY | os.O_NONBLOCK)
        try:
            proc = subprocess.Popen(run.command([]), cwd=run.path, env=run.env,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            proc.stdin.write(self.EVENTS.encode())
            proc.stdin.close()
            proc.stdin = None  # communicate() below must not flush it
            data = bytearray()
            deadline = time.monotonic() + TIMEOUT
            policies = set()
            while time.monotonic() < deadline:
                ready, _, _ = select.select([fd], [], [], 1.0)
                if not ready:
                    if proc.poll() is not None and data:
                        break
                    continue
                chunk = os.read(fd, 65536)
                if not chunk:
                    if data or proc.poll() is not None:
                        break  # the writer closed: end of file
                    time.sleep(0.01)  # no writer yet
                    continue
                data += chunk
                if not policies:
                    policies = threadpolicies(proc.pid)
            else:
                proc.kill()
                self.fail("the program did not end its audio within %d s" % TIMEOUT)
            out, err = proc.communicate(timeout=TIMEOUT)
        finally:
            os.close(fd)
        self.assertEqual(proc.returncode, 0, err.decode())
        self.assertNotIn("SCHED_FIFO", policies)
        self.expect_note(bytes(data), 11025)
        self.expect_keyboard(os.path.join(run.path, "screen.png"))
        self.assertIn("menu at 20,20:\n  [Menu]\n  109 About\n  110 Help\n  111 Exit\n",
                      out.decode())
        self.assertEqual(run.read("wake_lock"), b"1")
        self.assertEqual(run.read("wake_unlock"), b"1")

    def test_a_reader_that_goes_away_neither_kills_nor_hangs_the_program(self):
        run = Run(self, device="out.fifo")
        os.mkfifo(run.device)
        fd = os.open(run.device, os.O_RDONLY | os.O_NONBLOCK)
        proc = subprocess.Popen(run.command([]), cwd=run.path, env=run.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            got = 0
            deadline = time.monotonic() + TIMEOUT
            while got == 0 and time.monotonic() < deadline:
                if select.select([fd], [], [], 1.0)[0]:
                    got = len(os.read(fd, 65536))
            self.assertGreater(got, 0, "no audio reached the FIFO")
        finally:
            os.close(fd)
        # The writes now fail; the program goes on, paced, until told to end.
        proc.stdin.write(b"wait 500\nkey 23\nmenu 111\n")
        proc.stdin.close()
        proc.stdin = None
        out, err = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0, err.decode())
        self.assertIn("111 Exit", out.decode())

    def test_a_regular_file_as_the_device_gets_the_block_stream(self):
        run = Run(self, rate=22050, block=64)
        r = run.run(["-r", "22050"], events=self.EVENTS)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data = run.read("out.raw")
        self.assertEqual(len(data) % (64 * 4), 0)
        self.expect_note(data, 22050)

    def test_closed_standard_files_do_not_let_messages_into_the_audio(self):
        # With standard output closed, the audio device would otherwise take
        # descriptor 1 and the menu text would be written into the sound.
        run = Run(self)
        with open(os.path.join(run.path, "events.txt"), "w") as f:
            f.write("key 23\nwait 200\nmenu 111\n")
        run.env["TESS_EVENT_FILE"] = os.path.join(run.path, "events.txt")
        r = run.run([], stdin_closed=True, close=(0, 1))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data = run.read("out.raw")
        self.assertGreater(len(data), 0)
        self.assertEqual(len(data) % (256 * 4), 0)
        left, right = pcm(data)
        self.assertLess(np.max(np.abs(np.concatenate([left, right]))), 2)

    def test_closed_standard_input_ends_the_event_loop_at_once(self):
        r = Run(self).run([], stdin_closed=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertNotIn("WARNING", r.stderr.decode())

    def test_events_from_a_file_with_standard_input_closed(self):
        run = Run(self)
        with open(os.path.join(run.path, "events.txt"), "w") as f:
            f.write("png screen.png\nkey 23\nmenu 111\n")
        run.env["TESS_EVENT_FILE"] = os.path.join(run.path, "events.txt")
        r = run.run([], stdin_closed=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("111 Exit", r.stdout.decode())
        self.expect_keyboard(os.path.join(run.path, "screen.png"))

    def test_without_a_device_the_output_paces_itself(self):
        run = Run(self, device="no/such/dir/dsp")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        r = run.run([], events="wait 3000\nquit\n")
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("ERROR - I can't open the %s.\n" % run.device, r.stderr.decode())
        # An audio thread that spun instead of sleeping would take the whole time.
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        self.assertLess(cpu, 0.5 * wall, "%.2f s of processor time in %.2f s" % (cpu, wall))


def threadpolicies(pid):
    """Scheduling policy names of the process's threads, from /proc."""
    names = {0: "SCHED_OTHER", 1: "SCHED_FIFO", 2: "SCHED_RR", 3: "SCHED_BATCH", 5: "SCHED_IDLE"}
    found = set()
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            found.add(names.get(int(fields[38]), fields[38]))
    except OSError:
        pass
    return found


if __name__ == "__main__":
    args = sys.argv[1:]
    rest = []
    if "--" in args:
        i = args.index("--")
        args, rest = args[:i], args[i + 1:]
    if not args:
        sys.exit(__doc__)
    PROGRAM, EMULATOR = os.path.abspath(args[0]), args[1:]
    unittest.main(argv=[sys.argv[0]] + rest)
