"""A voice message recorded, sent, received back and played, against a private
sound server whose null sink stands in for the speaker and whose monitor stands
in for the microphone (run under X by ./dev test)."""
import array
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import unittest
import urllib.request
import wave

sys.path.insert(0, os.path.dirname(__file__))
import driver  # noqa: E402

RATE = 8000  # the recorder's own format: 8 kHz, mono, 16 bit
TONE_HZ = 440


def write_tone(path, seconds=1.5):
    samples = array.array("h", (int(12000 * math.sin(2 * math.pi * TONE_HZ * n / RATE))
                                for n in range(int(RATE * seconds))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def tone_heard(pcm):
    """True when some quarter second of 16-bit mono PCM at RATE is the test tone:
    loud, and crossing zero about twice per period (a notification sound is not)."""
    samples = array.array("h")
    samples.frombytes(pcm[: len(pcm) // 2 * 2])
    window = RATE // 4
    for start in range(0, len(samples) - window + 1, window // 2):
        part = samples[start:start + window]
        loudness = math.sqrt(sum(s * s for s in part) / window)
        crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0)) * 4  # per second
        if loudness > 1500 and abs(crossings - 2 * TONE_HZ) < 2 * TONE_HZ * 0.2:
            return True
    return False


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


class PulseServer:
    """A sound server of this test alone: its own folders and socket, nothing
    shared with the desktop's or another test's."""

    def __init__(self, folder):
        self.dir = os.path.join(folder, "pulse")
        os.makedirs(os.path.join(self.dir, "config"))
        socket = os.path.join(self.dir, "native")
        self.client_env = {"PULSE_SERVER": "unix:" + socket, "PULSE_COOKIE": os.path.join(self.dir, "cookie")}
        self.env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir,
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        PULSE_RUNTIME_PATH=os.path.join(self.dir, "runtime"),
                        PULSE_STATE_PATH=os.path.join(self.dir, "state"), **self.client_env)
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.others = []
        # Left behind by a killed test, it ends once it has had no client for a while.
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=60",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
             "--load=module-null-sink sink_name=vnull"],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        driver.wait_for("the sound server", lambda: self.server.poll() is not None or self.pactl("info") is not None)
        if self.server.poll() is not None:
            raise AssertionError("the sound server did not start: see " + self.log.name)
        self.pactl("set-default-source", "vnull.monitor")
        self.pactl("set-default-sink", "vnull")
        # An idle null sink renders in blocks of two seconds; a listener asking
        # for low latency keeps it rendering in small ones for the whole test.
        self.start(["parec", "--latency-msec=10", "--raw", "-d", "vnull.monitor", "/dev/null"])

    def pactl(self, *args):
        done = subprocess.run(["pactl"] + list(args), env=self.env, capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else None

    def start(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, **kw)
        self.others.append(p)
        return p

    def listen(self, path):
        """Records what the sink plays into a raw PCM file of the test tone's format."""
        return self.start(["parec", "--latency-msec=20", "--raw", "--format=s16le", "--rate=%d" % RATE,
                           "--channels=1", "-d", "vnull.monitor", path])

    def stop(self):
        for p in self.others + [self.server]:
            driver.end(p)
        self.log.close()


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("parec"), "no PulseAudio server and tools")
class Voice(driver.ClientCase):
    protocol = True

    def setUp(self):
        super().setUp()
        self.pulse = PulseServer(self.folder)
        self.addCleanup(self.pulse.stop)  # also when the sign-in below fails
        self.client, self.main = self.signed_in(env=self.pulse.client_env)
        driver.wait_for("sign-in on the long link", lambda: "1001" in self.sims.msg_command("users")[-1])
        self.main.call("openChat", {"key": "1002_p2p"})
        self.chat = self.client.page("chat.html", ready="typeof Q === 'object' && !!window.bridge")
        driver.listen(self.chat, "onHandling", "updateMsgContent", "onReceiveMsg")

    def tearDown(self):
        for c in self.clients:  # the client goes before its sound server
            c.stop()
        self.pulse.stop()
        super().tearDown()

    def rows(self, sql, args=()):
        path = driver.database(self.client.data_root)
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
            return db.execute(sql, args).fetchall()

    def record_tone(self):
        """The page's recording while the tone plays into the sink; the recording's content."""
        self.assertEqual(self.chat.call("startRecord"), {"status": 1})
        tone = os.path.join(self.folder, "tone.wav")
        write_tone(tone)
        self.assertEqual(self.pulse.start(["paplay", "-d", "vnull", tone]).wait(60), 0)
        stopped = self.chat.call("stopRecord")
        self.assertEqual(stopped["status"], 1)
        self.assertTrue(stopped["data"]["isDownload"])
        with wave.open(stopped["data"]["url"], "rb") as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, RATE))
            self.assertTrue(tone_heard(w.readframes(w.getnframes())), "the recording holds the tone")
        return stopped["data"]

    def test_recorded_voice_goes_up_as_amr_comes_back_and_plays(self):
        content = dict(self.record_tone(), dur=2)  # the page adds the time it recorded
        reply = self.chat.call("sendMsg", {"to": "1002", "scene": "p2p", "type": "audio", "clientId": "77",
                                           "content": content})
        self.assertEqual(reply, {"status": 1})
        uploaded = driver.wait_event(self.chat, "updateMsgContent", lambda d: str(d.get("msgId")) == "77")
        sent = driver.wait_event(self.chat, "onHandling", lambda d: d.get("clientId") == "77"
                                 and d["status"] != "handling")
        self.assertEqual(sent["status"], "success")
        self.assertTrue(uploaded["content"]["isDownload"])
        # What went out on the long link: a voice message carrying the upload's tag.
        _, msg_id, kind, ubb = self.sims.msg_command("history-last 1002 1001_p2p")[-1].split(" ", 3)
        self.assertEqual((msg_id, kind), (sent["id"], "4"))
        self.assertRegex(ubb, r"^\[vm\]\d+\|[^|]*\|2\[/vm\]$")
        upload = [r for r in self.sims.requests() if r["files"]][-1]
        self.assertEqual((upload["fields"]["MESSAGE_TYPE"], upload["fields"]["DURATION"]), ("4", "2"))
        with urllib.request.urlopen("%s/quorvel/im/down.php?ATTACHMENT_ID=%s" % (self.sims.base, ubb[4:].split("|")[0]),
                                    timeout=10) as r:
            self.assertEqual(r.read(6), b"#!AMR\n")

        # The peer sends the same voice back; this side downloads and plays it.
        answer = self.sims.msg_command("send 1002 1001_p2p %s type=4" % ubb)
        self.assertTrue(answer[-1].startswith("ok"), answer)
        received_id = answer[-1].split()[1]
        got = driver.wait_event(self.chat, "onReceiveMsg", lambda d: str(d.get("id")) == received_id)
        self.assertFalse(got["content"].get("isDownload"))
        heard = os.path.join(self.folder, "heard.raw")
        self.pulse.listen(heard)
        reply = self.chat.call("playRecord", {"sessionId": "1002", "scene": "p2p", "msgId": received_id,
                                              "content": got["content"]})
        self.assertEqual(reply, {"status": 1})
        driver.wait_for("the voice in the speaker", lambda: tone_heard(read_file(heard)))
        streams = self.pulse.pactl("list", "sink-inputs") or ""
        self.assertIn('media.name = "voice message"', streams)
        self.assertEqual(self.rows("select playmark from message where msgid = ?", (int(received_id),)), [(1,)])
        self.assertEqual(self.chat.call("stopPlay"), {"status": 1})

        # Played again from the local copy: no second download.
        local = driver.wait_event(self.chat, "updateMsgContent", lambda d: str(d.get("msgId")) == received_id)
        self.assertTrue(local["content"]["isDownload"])
        downloads = len([r for r in self.sims.requests() if "down.php" in r["path"]])
        self.assertEqual(self.chat.call("playRecord", {"sessionId": "1002", "scene": "p2p", "msgId": received_id,
                                                       "content": local["content"]}), {"status": 1})
        self.assertEqual(len([r for r in self.sims.requests() if "down.php" in r["path"]]), downloads)


if __name__ == "__main__":
    unittest.main(verbosity=2)
