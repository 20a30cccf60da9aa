"""A loopback stand-in of an AWS IoT Core data endpoint for MQTT over
WebSockets with a signed URL, run as a program of its own:

    python3 iot_stand_in.py --cert PEM --key PEM --keys JSON --region REGION --log FILE
                            [--skew-minutes 15] [--clock-shift SECONDS]

It serves wss on 127.0.0.1 (a free port, written as the first line of its
standard output) with the tests' certificate, and checks each handshake as
IoT Core checks a signed URL before it upgrades: the path is /mqtt; the query
has the SigV4 parameters, a credential scope of REGION and iotdevicegateway,
and the session token after them; the access key id is one of KEYS (a JSON
file {"ACCESS_KEY_ID": [SECRET_KEY, SESSION_TOKEN]}, read at every handshake)
and the token is that key's; X-Amz-Date is no more than SKEW minutes (15 by
default) from now on its own clock (this machine's, moved by --clock-shift
seconds) and the URL not expired; and the signature is the one botocore computes from
the request received (its Host header, path and query, the session token not
signed). Anything else is answered with HTTP 403 and a one-line reason, and
logged (one JSON line per handshake: status and reason) to FILE.

Once upgraded (subprotocol "mqtt") it speaks enough MQTT 3.1.1 for one client:
CONNECT -> CONNACK accepted, SUBSCRIBE -> SUBACK, PUBLISH -> PUBACK for QoS 1
and the message sent back at QoS 0 when the client subscribed to its topic,
PINGREQ -> PINGRESP, DISCONNECT closes.

Needs python3-websockets (10.x, its asyncio server) and botocore.
"""

import argparse
import asyncio
import calendar
import hmac
import http
import json
import ssl
import sys
import time
import urllib.parse

import websockets

from sigv4_reference import reference_signature

class Refused(Exception):
    pass


def check(path, host, keys, region, now, skew_minutes=15):
    """None when the request may be upgraded; raises Refused with the reason."""
    parts = urllib.parse.urlsplit(path)
    if parts.path != "/mqtt":
        raise Refused("path %r is not /mqtt" % parts.path)
    parameters = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=bool(parts.query))
    values = dict(parameters)
    if len(values) != len(parameters):
        raise Refused("a parameter appears twice")
    for name in ("X-Amz-Signature", "X-Amz-Security-Token", "X-Amz-Credential", "X-Amz-Date", "X-Amz-Expires"):
        if name not in values:
            raise Refused("no " + name)
    key_id, _, scope = values["X-Amz-Credential"].partition("/")
    if scope.split("/")[1:] != [region, "iotdevicegateway", "aws4_request"]:
        raise Refused("credential scope %r is not of %s and iotdevicegateway" % (scope, region))
    if key_id not in keys:
        raise Refused("unknown access key id")
    secret_key, session_token = keys[key_id]
    if not hmac.compare_digest(values["X-Amz-Security-Token"].encode(), session_token.encode()):
        raise Refused("session token is not the access key's")
    try:
        signed_at = calendar.timegm(time.strptime(values["X-Amz-Date"], "%Y%m%dT%H%M%SZ"))
        expires = int(values["X-Amz-Expires"])
    except ValueError:
        raise Refused("X-Amz-Date or X-Amz-Expires unreadable")
    if abs(now - signed_at) > skew_minutes * 60:
        raise Refused("X-Amz-Date more than %d minutes off" % skew_minutes)
    if not 0 < expires <= 604800 or now > signed_at + expires:
        raise Refused("expired")
    try:
        expected = reference_signature(host, parts.path, parameters, secret_key)
    except ValueError as error:
        raise Refused(str(error))
    if not hmac.compare_digest(values["X-Amz-Signature"].encode(), expected.encode()):
        raise Refused("signature does not match")


def packet(kind, body=b""):
    """An MQTT packet: fixed header with the remaining length, then `body`."""
    length, encoded = len(body), bytearray()
    while True:
        digit, length = length % 128, length // 128
        encoded.append(digit | (0x80 if length else 0))
        if not length:
            break
    return bytes([kind]) + bytes(encoded) + body


def split_packets(buffer):
    """Whole packets at the front of `buffer` (a bytearray, consumed)."""
    while len(buffer) >= 2:
        length, multiplier, at = 0, 1, 1
        while True:
            if at >= len(buffer):
                return
            digit = buffer[at]
            length += (digit & 0x7F) * multiplier
            multiplier *= 128
            at += 1
            if not digit & 0x80:
                break
        if len(buffer) < at + length:
            return
        first, body = buffer[0], bytes(buffer[at:at + length])
        del buffer[:at + length]
        yield first, body


def topic_matches(pattern, topic):
    pattern_levels, topic_levels = pattern.split("/"), topic.split("/")
    for i, level in enumerate(pattern_levels):
        if level == "#":
            return True
        if i >= len(topic_levels) or (level != "+" and level != topic_levels[i]):
            return False
    return len(pattern_levels) == len(topic_levels)


async def session(websocket, *unused):
    buffer, subscriptions = bytearray(), []
    async for message in websocket:
        if isinstance(message, str):
            return
        buffer.extend(message)
        for first, body in list(split_packets(buffer)):
            kind = first >> 4
            if kind == 1:  # CONNECT
                await websocket.send(packet(0x20, b"\x00\x00"))
            elif kind == 8:  # SUBSCRIBE
                packet_id, at, granted = body[:2], 2, bytearray()
                while at < len(body):
                    size = int.from_bytes(body[at:at + 2], "big")
                    subscriptions.append(body[at + 2:at + 2 + size].decode())
                    granted.append(min(body[at + 2 + size], 1))
                    at += 3 + size
                await websocket.send(packet(0x90, packet_id + bytes(granted)))
            elif kind == 3:  # PUBLISH
                qos = (first >> 1) & 3
                size = int.from_bytes(body[:2], "big")
                topic = body[2:2 + size]
                at = 2 + size
                if qos:
                    await websocket.send(packet(0x40, body[at:at + 2]))
                    at += 2
                if any(topic_matches(pattern, topic.decode()) for pattern in subscriptions):
                    await websocket.send(packet(0x30, body[:2 + size] + body[at:]))
            elif kind == 12:  # PINGREQ
                await websocket.send(packet(0xD0))
            elif kind == 14:  # DISCONNECT
                return


async def serve(options):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    log = open(options.log, "a", buffering=1)

    async def process_request(path, headers):
        with open(options.keys) as f:
            keys = json.load(f)
        try:
            check(path, headers.get("Host", ""), keys, options.region, time.time() + options.clock_shift,
                  options.skew_minutes)
        except Refused as refused:
            log.write(json.dumps({"status": 403, "reason": str(refused)}) + "\n")
            return http.HTTPStatus.FORBIDDEN, [("Content-Type", "text/plain")], str(refused).encode() + b"\n"
        log.write(json.dumps({"status": 101, "reason": ""}) + "\n")
        return None

    async with websockets.serve(session, "127.0.0.1", 0, ssl=context, subprotocols=["mqtt"],
                                process_request=process_request) as server:
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        await asyncio.Future()


def main():
    parser = argparse.ArgumentParser()
    for name in ("cert", "key", "keys", "region", "log"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--skew-minutes", type=int, default=15)
    parser.add_argument("--clock-shift", type=float, default=0)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
