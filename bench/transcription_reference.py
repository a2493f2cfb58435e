#!/usr/bin/python3
"""Reference for the local steps of one transcription attempt, in Python with
numpy and the standard library: a 16-bit WAV file written with the wave
module into a new temporary file, and the multipart upload of an Ogg file
with http.client to a server on 127.0.0.1 that reads the body and answers
with a small JSON object. Prints the fastest time of each step as JSON.

  transcription_reference.py OGG_FILE
"""
import http.client
import http.server
import json
import os
import sys
import tempfile
import threading
import time
import uuid
import wave

import numpy as np

RATE = 16000
PROMPT = "ChatGPT, Landing Page, iPhone, Facebook, LINE, YouTube, Instagram, Notion。繁體中文，標點符號。"


def recording():
    t = np.arange(10 * RATE) / RATE
    rng = np.random.default_rng(7)
    x = 0.2 * np.sin(2 * np.pi * 180 * t) + 0.1 * np.sin(2 * np.pi * 360 * t) + 0.05 * np.sin(2 * np.pi * 1100 * t)
    return (x + rng.normal(0, 0.01, x.size)).astype(np.float32)


def write_wav(samples):
    fd, path = tempfile.mkstemp(suffix=".wav")
    os.close(fd)
    pcm = np.clip(samples * 32767, -32768, 32767).astype(np.int16)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(pcm.tobytes())
    return path


class Answer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        body = json.dumps({"text": "你好"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def upload(port, ogg_path):
    boundary = uuid.uuid4().hex
    parts = []
    with open(ogg_path, "rb") as f:
        audio = f.read()
    parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="audio.ogg"\r\n'
                 f"Content-Type: audio/ogg\r\n\r\n".encode() + audio + b"\r\n")
    for name, value in (("model", "whisper-large-v3-turbo"), ("language", "zh"), ("prompt", PROMPT)):
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode())
    body = b"".join(parts) + f"--{boundary}--\r\n".encode()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    connection.request("POST", "/openai/v1/audio/transcriptions", body,
                       {"Authorization": "Bearer gsk_bench",
                        "Content-Type": f"multipart/form-data; boundary={boundary}"})
    response = connection.getresponse()
    json.loads(response.read())
    connection.close()


def fastest(step, runs=30):
    best = float("inf")
    for _ in range(runs):
        started = time.perf_counter()
        step()
        best = min(best, time.perf_counter() - started)
    return best


def main():
    samples = recording()
    wav_time = fastest(lambda: os.remove(write_wav(samples)))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    request_time = fastest(lambda: upload(server.server_address[1], sys.argv[1]))
    server.shutdown()
    print(json.dumps({"wav_write": wav_time, "request": request_time}))


if __name__ == "__main__":
    main()
