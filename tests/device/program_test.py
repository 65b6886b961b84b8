#!/usr/bin/python3
"""The built program as a user starts it: command line, audio out, screen, exit.

Usage: program_test.py PROGRAM [EMULATOR ...] [-- unittest arguments]

Each case runs the program in a temporary directory of its own, with a
configuration whose audio device is /dev/null, a file or a FIFO there and
wake-lock files there, so nothing outside is written. As root the program is
started without the right to raise real-time priority, as a user would run it.

No case holds or writes more than a few tens of megabytes, however fast the
machine: the program may write no file larger than FILE_LIMIT (a flood ends it
with SIGXFSZ), a FIFO's reader keeps only a bounded head of what it reads and
counts the rest, and standard output and error go to files read up to a bound.
"""

import fcntl
import os
import resource
import select
import struct
import subprocess
import sys
import tempfile
import termios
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
# The largest file the program may write: a paced run of TIMEOUT at 22050 Hz
# is 10.6 MB.
FILE_LIMIT = 16 << 20
# What a case keeps of the audio, of a file or of standard output or error.
KEEP_AUDIO = 8 << 20
KEEP_TEXT = 1 << 20
# A sample above this is sound; the program's silence is exactly 0.
LOUD = 100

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


def limits(close=()):
    """What the child does before the program starts: the file size limit,
    no core file, and the descriptors in close closed."""
    hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
    fsize = FILE_LIMIT if hard == resource.RLIM_INFINITY else min(FILE_LIMIT, hard)

    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for fd in close:
            os.close(fd)
    return apply


def head(path, limit):
    """The first limit bytes of a file, and its whole size."""
    with open(path, "rb") as f:
        return f.read(limit), os.fstat(f.fileno()).st_size


def unprivileged():
    """The prefix that takes the real-time right away from a root process."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--bounding-set=-sys_nice", "--inh-caps=-sys_nice", "--"]


class Result:
    """A finished run: its status and the heads of what it printed."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


class Run:
    """One start of the program in its own directory."""

    def __init__(self, testcase, rate=11025, block=256, device="/dev/null"):
        self.testcase = testcase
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

    def start(self, args=(), stdin=subprocess.PIPE, close=()):
        """Starts the program; standard output and error go to files."""
        with open(os.path.join(self.path, "stdout.txt"), "wb") as out, \
                open(os.path.join(self.path, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen(self.command(args), cwd=self.path, env=self.env,
                                    stdin=stdin, stdout=out, stderr=err,
                                    preexec_fn=limits(close))
        # A case that stops early must not leave the program running.
        self.testcase.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if proc.stdin is not None:
            try:
                proc.stdin.close()
            except BrokenPipeError:
                pass

    def send(self, proc, events):
        """The last events, then the end of standard input."""
        if proc.stdin is not None:
            try:
                proc.stdin.write(events.encode())
                proc.stdin.close()
            except BrokenPipeError:
                pass
            proc.stdin = None

    def finish(self, proc, events=None):
        """Gives the rest of the events (if standard input is a pipe), waits
        for the end, and returns the status and what was printed."""
        self.send(proc, events or "")
        try:
            proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
        return Result(proc.returncode, head(os.path.join(self.path, "stdout.txt"), KEEP_TEXT)[0],
                      head(os.path.join(self.path, "stderr.txt"), KEEP_TEXT)[0])

    def run(self, args, events=None, stdin_closed=False, close=(0,)):
        """Runs to its end; events None gives an empty standard input. With
        stdin_closed the descriptors in close are closed in the program."""
        if stdin_closed:
            return self.finish(self.start(args, subprocess.DEVNULL, close))
        return self.finish(self.start(args), events)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read(KEEP_TEXT)

    def audio(self):
        """The head of the regular file the program wrote as its device, and its size."""
        return head(self.device, KEEP_AUDIO)

    def cputime(self, pid):
        """Processor seconds the process spent so far, all threads, from /proc."""
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def waitfor(self, proc, name):
        """Waits until the program wrote the file name, its sign that the event
        loop runs."""
        path = os.path.join(self.path, name)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(path):
            if proc.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True


class FifoReader:
    """Reads a FIFO the program writes as its device, until the program closes
    it. Keeps the first keep bytes and counts the rest; notes when the first
    loud sample arrives, and how many bytes wait in the FIFO at most. With
    rate it reads no faster than the audio plays, as a sound card would."""

    PERIOD = 1024  # bytes a paced reader takes ahead: one block of 256 frames

    def __init__(self, path, keep=KEEP_AUDIO, rate=None):
        os.mkfifo(path)
        # Opened first and without blocking: the program's open waits for a reader.
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.keep, self.rate = keep, rate
        self.data = bytearray()
        self.total = 0
        self.first = None  # when the first byte came
        self.end = None  # when the writer closed
        self.onset = None  # when the first loud left sample came
        self.queued = 0  # most bytes seen waiting in the FIFO
        self.partial = b""  # the bytes of a frame cut by a read

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def waiting(self):
        n = fcntl.ioctl(self.fd, termios.FIONREAD, struct.pack("i", 0))
        return struct.unpack("i", n)[0]

    def take(self, chunk, now):
        if self.first is None:
            self.first = now
        if len(self.data) < self.keep:
            self.data += chunk[: self.keep - len(self.data)]
        self.total += len(chunk)
        if self.onset is None:
            chunk = self.partial + chunk
            whole = len(chunk) // 4 * 4
            self.partial = chunk[whole:]
            left = np.frombuffer(chunk[:whole], dtype="<i2")[0::2]
            if np.any(np.abs(left.astype(np.int32)) > LOUD):
                self.onset = now

    def pump(self, proc, seconds=None, until=None):
        """Reads for seconds, until until() holds, or to the end of the stream;
        False once the stream ended."""
        stop = time.monotonic() + (seconds if seconds is not None else TIMEOUT)
        deadline = time.monotonic() + TIMEOUT
        while True:
            now = time.monotonic()
            if self.end is not None:
                return False
            if (until is not None and until()) or now >= stop:
                return True
            if now >= deadline:
                proc.kill()
                raise AssertionError("the program did not end its audio within %d s" % TIMEOUT)
            size = 65536
            if self.rate is not None:
                # A period ahead of the clock, as a sound card takes it.
                allowed = self.PERIOD - self.total
                if self.first is not None:
                    allowed += int((now - self.first) * self.rate) * 4
                if allowed <= 0:
                    time.sleep(0.002)
                    continue
                size = min(size, allowed)
            if not select.select([self.fd], [], [], 0.05)[0]:
                if proc.poll() is not None and self.total == 0:
                    self.end = now  # ended without writing a byte
                continue
            try:
                chunk = os.read(self.fd, size)
            except BlockingIOError:
                continue
            now = time.monotonic()
            if chunk:
                self.take(chunk, now)
                if self.rate is not None:
                    self.queued = max(self.queued, self.waiting())
            elif self.total > 0 or proc.poll() is not None:
                self.end = now  # the writer closed: end of file
            else:
                time.sleep(0.01)  # no writer yet

    def seconds(self, rate):
        """The audio read, in seconds at rate."""
        return self.total / (4.0 * rate)


def pcm(data):
    """Interleaved little-endian 16-bit stereo as (left, right) arrays."""
    frames = len(data) // 4
    samples = np.frombuffer(bytes(data[: 4 * frames]), dtype="<i2").astype(float)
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
    # How far a FIFO's reader may lag what the program makes: one block plus
    # the 10 ms the pacing sleeps short of each deadline, 33 ms at 256 samples
    # and 11025 Hz, with room for a loaded machine. The program used to fill
    # the whole pipe, 1.5 s of audio, ahead of a reader at the audio's pace.
    AHEAD = 0.25
    # From a touch to its sound at that reader: up to one block before the
    # note is rendered, then what waits in the FIFO.
    TOUCH_TO_SOUND = 0.3

    def expect_note(self, data, rate):
        left, right = pcm(data)
        self.assertGreater(len(left), rate // 4, "too little audio captured")
        self.assertGreater(np.max(np.abs(left)), LOUD, "the touch made no sound")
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

    def expect_paced(self, written, wall, rate, what):
        """At most about the audio of the run's wall time was written: a flood
        would be many times that."""
        self.assertLess(written, 4 * rate * (1.5 * wall + 1.0),
                        "%s: %d bytes in %.2f s at %d Hz" % (what, written, wall, rate))

    def fiforun(self, rate=11025, paced=None, keep=KEEP_AUDIO):
        run = Run(self, rate=rate, device="out.fifo")
        reader = FifoReader(run.device, keep=keep, rate=paced)
        self.addCleanup(reader.close)
        return run, reader

    def test_a_touch_sounds_in_a_fifo_and_exit_ends_with_status_0(self):
        run, reader = self.fiforun()
        start = time.monotonic()
        proc = run.start()
        run.send(proc, self.EVENTS)
        reader.pump(proc, until=lambda: reader.total > 0)
        policies = threadpolicies(proc.pid)
        reader.pump(proc)
        r = run.finish(proc)
        wall = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertNotIn("SCHED_FIFO", policies)
        self.expect_paced(reader.total, wall, 11025, "FIFO")
        self.expect_note(reader.data, 11025)
        self.expect_keyboard(os.path.join(run.path, "screen.png"))
        self.assertIn("menu at 20,20:\n  [Menu]\n  109 About\n  110 Help\n  111 Exit\n",
                      r.stdout.decode())
        self.assertEqual(run.read("wake_lock"), b"1")
        self.assertEqual(run.read("wake_unlock"), b"1")

    def test_a_fifo_read_at_once_gets_the_audio_of_the_run_not_more(self):
        # A reader as fast as it can: the program's writes alone used to pace
        # it, and a 1-second run gave thousands of seconds of audio.
        run, reader = self.fiforun(keep=0)
        proc = run.start()
        reader.pump(proc, until=lambda: reader.total > 0)
        proc.stdin.write(b"wait 2000\nquit\n")
        proc.stdin.flush()
        reader.pump(proc)
        r = run.finish(proc)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        span = reader.end - reader.first
        audio = reader.seconds(11025)
        self.assertGreater(span, 2.0)
        # Slow builds render late, and the pacing then drops the lost time.
        self.assertGreater(audio, 0.25 * span, "%.2f s of audio in %.2f s" % (audio, span))
        self.assertLess(audio, 1.5 * span + 0.5, "%.2f s of audio in %.2f s" % (audio, span))

    def test_a_touch_reaches_a_reader_at_the_audio_pace_at_once(self):
        run, reader = self.fiforun(paced=11025)
        proc = run.start()
        proc.stdin.write(b"png ready.png\n")
        proc.stdin.flush()
        ready = lambda: os.path.exists(os.path.join(run.path, "ready.png"))  # noqa: E731
        reader.pump(proc, until=ready)
        self.assertTrue(ready(), "the event loop did not start")
        # Long enough for the FIFO to fill if the program ran ahead.
        reader.pump(proc, seconds=2.0)
        touch = time.monotonic()
        proc.stdin.write(b"down 352 70\n")
        proc.stdin.flush()
        reader.pump(proc, seconds=10.0, until=lambda: reader.onset is not None)
        # Read to the end first: the program's end waits for its last write.
        run.send(proc, "wait 100\nup 352 70\nquit\n")
        reader.pump(proc)
        r = run.finish(proc)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIsNotNone(reader.onset, "the touch made no sound")
        self.assertLess(reader.queued, 4 * 11025 * self.AHEAD,
                        "%.3f s of audio waited in the FIFO" % (reader.queued / 44100.0))
        self.assertLess(reader.onset - touch, self.TOUCH_TO_SOUND,
                        "the note came %.3f s after the touch" % (reader.onset - touch))

    def test_a_reader_that_goes_away_neither_kills_nor_hangs_the_program(self):
        run, reader = self.fiforun(keep=0)
        proc = run.start()
        reader.pump(proc, until=lambda: reader.total > 0)
        self.assertGreater(reader.total, 0, "no audio reached the FIFO")
        reader.close()
        # The writes now fail; the program goes on, paced, until told to end.
        r = run.finish(proc, "wait 500\nkey 23\nmenu 111\n")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("111 Exit", r.stdout.decode())

    def test_a_regular_file_as_the_device_gets_the_block_stream(self):
        run = Run(self, rate=22050, block=64, device="out.raw")
        start = time.monotonic()
        r = run.run(["-r", "22050"], events=self.EVENTS)
        wall = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data, size = run.audio()
        self.assertEqual(size % (64 * 4), 0)
        self.expect_paced(size, wall, 22050, "regular file")
        self.expect_note(data, 22050)

    def test_closed_standard_files_do_not_let_messages_into_the_audio(self):
        # With standard output closed, the audio device would otherwise take
        # descriptor 1 and the menu text would be written into the sound.
        run = Run(self, device="out.raw")
        with open(os.path.join(run.path, "events.txt"), "w") as f:
            f.write("key 23\nwait 200\nmenu 111\n")
        run.env["TESS_EVENT_FILE"] = os.path.join(run.path, "events.txt")
        r = run.run([], stdin_closed=True, close=(0, 1))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        data, size = run.audio()
        self.assertGreater(size, 0)
        self.assertEqual(size % (256 * 4), 0)
        left, right = pcm(data)
        self.assertLess(np.max(np.abs(np.concatenate([left, right]))), 2)

    def test_closed_standard_input_ends_the_event_loop_at_once(self):
        r = Run(self, device="out.raw").run([], stdin_closed=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        # A loaded machine may start a block late; nothing else may warn.
        warnings = [line for line in r.stderr.decode().splitlines()
                    if "WARNING" in line and line != "WARNING - too late"]
        self.assertEqual(warnings, [])

    def test_events_from_a_file_with_standard_input_closed(self):
        run = Run(self)
        with open(os.path.join(run.path, "events.txt"), "w") as f:
            f.write("png screen.png\nkey 23\nmenu 111\n")
        run.env["TESS_EVENT_FILE"] = os.path.join(run.path, "events.txt")
        r = run.run([], stdin_closed=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("111 Exit", r.stdout.decode())
        self.expect_keyboard(os.path.join(run.path, "screen.png"))

    def idle_cpu_share(self, run):
        """The program's processor time over 2 s of wall time once its event
        loop runs, as a share of that time; start-up is left out, since slow
        builds spend seconds of processor time in it."""
        proc = run.start()
        try:
            proc.stdin.write(b"png ready.png\n")
            proc.stdin.flush()
            self.assertTrue(run.waitfor(proc, "ready.png"), "the event loop did not start")
            cpu0, wall0 = run.cputime(proc.pid), time.monotonic()
            time.sleep(2.0)
            cpu1, wall1 = run.cputime(proc.pid), time.monotonic()
        finally:
            r = run.finish(proc, "quit\n")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return (cpu1 - cpu0) / (wall1 - wall0), r

    def test_without_a_device_the_output_paces_itself(self):
        run = Run(self, device="no/such/dir/dsp")
        share, r = self.idle_cpu_share(run)
        self.assertIn("ERROR - I can't open the %s.\n" % run.device, r.stderr.decode())
        # An audio thread that spun instead of sleeping would take the whole time.
        self.assertLess(share, 0.5, "%.0f%% of one processor" % (100 * share))

    def test_a_null_device_is_paced_by_the_clock(self):
        # /dev/null takes every write at once: the audio thread spun on it.
        share, r = self.idle_cpu_share(Run(self, device="/dev/null"))
        self.assertNotIn("ERROR", r.stderr.decode())
        self.assertLess(share, 0.5, "%.0f%% of one processor" % (100 * share))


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
