"""A PIN pad on the far end of a pseudo-terminal, for the serial-mode tests.

It speaks the PIN pad's frames: SYN, a 3-letter command, parameters with
3-digit lengths, ETB and a CRC-16/XMODEM (most significant byte first). It
answers CAN with EOT and a good command with ACK and then the scripted
response of that command and first parameter (a bad command frame gets NAK).
A response can be sent with a wrong CRC; a NAK from the terminal makes it
send the next retransmission it holds. Every command frame received is kept
(raw bytes, name, parameters) for the test to check.
"""
import os
import threading

SYN, ETB, ACK, NAK, EOT, CAN = 0x16, 0x17, 0x06, 0x15, 0x04, 0x18


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def frame(body, good=True):
    """SYN, body, ETB, CRC; a wrong CRC when good is false."""
    data = body.encode("latin-1") + bytes([ETB])
    crc = crc16(data) ^ (0 if good else 1)
    return bytes([SYN]) + data + bytes([crc >> 8, crc & 0xFF])


def field(text):
    return "%03d%s" % (len(text), text)


class PinpadPeer(threading.Thread):
    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.frames = []          # (raw bytes, name, [parameters])
        self.retransmits = []     # frames sent, one per NAK
        self.stop = False

    def read(self, n):
        data = b""
        while len(data) < n and not self.stop:
            try:
                chunk = os.read(self.fd, n - len(data))
            except BlockingIOError:
                import select
                select.select([self.fd], [], [], 0.2)
                continue
            except OSError:
                self.stop = True
                break
            if not chunk:
                break
            data += chunk
        return data

    def send(self, data):
        os.write(self.fd, data)

    def run(self):
        while not self.stop:
            b = self.read(1)
            if not b:
                continue
            c = b[0]
            if c == CAN:
                self.send(bytes([EOT]))
            elif c == NAK:
                if self.retransmits:
                    self.send(self.retransmits.pop(0))
            elif c == SYN:
                self.command()

    def command(self):
        body = b""
        while not self.stop:
            b = self.read(1)
            if not b:
                return
            body += b
            if b[0] == ETB:
                break
        crc = self.read(2)
        if len(crc) != 2 or crc16(body) != (crc[0] << 8 | crc[1]):
            self.send(bytes([NAK]))
            return
        text = body[:-1].decode("latin-1")
        name, rest, params = text[:3], text[3:], []
        while len(rest) >= 3:
            n = int(rest[:3])
            params.append(rest[3:3 + n])
            rest = rest[3 + n:]
        self.frames.append((bytes([SYN]) + body + crc, name, params))
        first = params[0] if params else ""
        if name == "GTS":
            self.send(bytes([NAK]))
            return
        self.send(bytes([ACK]))
        for data in self.responses(name, first):
            self.send(data)

    def responses(self, name, first):
        ok = lambda *fields: [frame(name + "000" + "".join(field(f) for f in fields))]
        if name in ("OPN", "DSP", "TLE", "CLO"):
            return ok()
        if name == "GIN":
            info = frame("GIN000" + field("ACME PINPAD 1.0"))
            bad = frame("GIN000" + field("ACME PINPAD 1.0"), good=False)
            if first == "00":
                return [info]
            if first == "01":
                self.retransmits = [bad, bad]
                return [bad]
            if first == "02":
                self.retransmits = [info]
                return [bad]
            if first == "03":
                return [frame("GIN000600" + "9" * 600)]
            if first == "04":
                return [frame("GIN042")]
        if name == "GDU":
            return [frame("GCR000" + field("AB"))]
        if name == "GEN":
            return ok(first)
        if name == "TLI":
            return [frame("TLI020")]
        if name == "TLR":
            return ok() if first == "01abc" or first == "01def" else [frame("TLR055")]
        if name == "GPN":
            if first == "SILENT":
                return []
            return [frame("NTM000" + field("DIGITE A SENHA")), frame("GPN000" + field("0123456789ABCDEF"))]
        if name == "GCR":
            if first.startswith("20"):
                return [frame("GCR020"), frame("GCR000" + field("x")), frame("GCR000" + field("CARD DATA"))]
            return []
        return []
