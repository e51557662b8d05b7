#!/usr/bin/python3
"""A small RFC 2217 server in front of one serial device, on pyserial's rfc2217.PortManager.

Usage: rfc2217server.py DEVICE PORT [--no-control-answers] [--answer-rate BPS]
Listens on 127.0.0.1:PORT, serves one client at a time, until killed. Prints "listening" once ready.
--no-control-answers: never answers SET-CONTROL (as servers without modem lines do).
--answer-rate BPS: confirms every SET-BAUDRATE with BPS instead of the rate asked for.
"""
import socket
import struct
import sys
import termios
import threading

import serial
import serial.rfc2217 as rfc2217

IAC, SB, SE = b"\xff", b"\xfa", b"\xf0"
COM_PORT = b"\x2c"
SERVER_SET_BAUDRATE = b"\x65"
SERVER_SET_CONTROL = b"\x69"


class Connection:
    """The client's socket as PortManager writes to it, with the answers the options change."""

    def __init__(self, sock, no_control, answer_rate):
        self.sock = sock
        self.no_control = no_control
        self.answer_rate = answer_rate
        self.lock = threading.Lock()

    def write(self, data):
        data = bytes(data)
        head = IAC + SB + COM_PORT
        if self.no_control and data.startswith(head + SERVER_SET_CONTROL):
            return
        if self.answer_rate and data.startswith(head + SERVER_SET_BAUDRATE):
            data = head + SERVER_SET_BAUDRATE + struct.pack("!I", self.answer_rate) + IAC + SE
        with self.lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass  # the client left; serve() sees it on its next read


class PtyPortManager(rfc2217.PortManager):
    """PortManager for a pseudo-terminal, which has no modem lines to read."""

    def check_modem_lines(self, force_notification=False):
        try:
            super().check_modem_lines(force_notification)
        except OSError:
            pass


def serve(client, port, options):
    conn = Connection(client, "--no-control-answers" in options, answer_rate(options))
    manager = PtyPortManager(port, conn)
    stop = threading.Event()

    def line_to_client():
        while not stop.is_set():
            try:
                data = port.read(port.in_waiting or 1)
            except serial.SerialException:
                break
            if data:
                conn.write(b"".join(manager.escape(data)))

    reader = threading.Thread(target=line_to_client, daemon=True)
    reader.start()
    try:
        while True:
            data = client.recv(4096)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError as error:
        print("connection ended:", error, file=sys.stderr, flush=True)

    stop.set()
    reader.join(1)
    client.close()


def answer_rate(options):
    if "--answer-rate" in options:
        return int(options[options.index("--answer-rate") + 1])
    return 0


def main():
    device, tcp_port, options = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    port = serial.serial_for_url(device, do_not_open=True)
    port.timeout = 0.05
    port.dsrdtr = False
    port.rtscts = False
    port.open()
    # A pseudo-terminal has no modem lines; the line settings go on all the same.
    for name in ("_update_rts_state", "_update_dtr_state", "_update_break_state"):
        original = getattr(port, name)

        def tolerant(original=original):
            try:
                original()
            except OSError:
                pass

        setattr(port, name, tolerant)
    # It clears even parity silently, and glibc then reports EINVAL although the rest took effect.
    reconfigure = port._reconfigure_port

    def tolerant_reconfigure(*args, **kwargs):
        try:
            reconfigure(*args, **kwargs)
        except termios.error:
            pass

    port._reconfigure_port = tolerant_reconfigure
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", tcp_port))
    server.listen(1)
    print("listening", flush=True)
    while True:
        client, _ = server.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        serve(client, port, options)


if __name__ == "__main__":
    main()
