#!/usr/bin/env python3
"""The record files of the road benchmark, written from outside through the record-file tool
(tests/cfg/cfgtool.py): SW-P-08 routers R01.. of this unit (digit 1) sharing 1024 outputs and
1024 inputs between them, and 4096 TSL 5.0 UDP displays on 64 named ports P00..P63, 64 per port
at indexes 1-64, each port sending to its own loopback UDP port. Display d shows output d mod
1024 by name.

  road_config.py FOLDER ROUTER_PORT,... LISTENER_PORT,...(64)
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cfg"))
import cfgtool  # noqa: E402

OUTPUTS = 1024
DISPLAYS = 4096
PORTS = 64


def main():
    folder, router_ports, listener_ports = sys.argv[1], sys.argv[2].split(","), sys.argv[3].split(",")
    assert len(listener_ports) == PORTS
    routers = len(router_ports)
    per = OUTPUTS // routers
    dr, ri, ro, sd, sc = [], [], [], [], []
    for r, port in enumerate(router_ports):
        name = b"R%02d" % (r + 1)
        dr.append(b"10" + b"7f000001" + b"00000000" + b"51" + b"%03x%03x" % (per, per) + name +
                  b"\0:" + port.encode() + b"\0")
        for n in range(per):
            ri.append(name + b"\0S%04d\0%03d[0]\0" % (n, n))
            ro.append(name + b"\0O%04d\0%03d[0]\0" % (n, n) + b"10")
    for d in range(DISPLAYS):
        port, index = d // PORTS, d % PORTS + 1
        g = d % OUTPUTS
        address = b"127.0.0.1:%s,%d1" % (listener_ports[port].encode(), index)
        sd.append(b"10" + address + b"\0/0010P%02d::D%02d\0" % (port, index) + b"33")
        expression = b"XPT(R%02d::O%04d)" % (g // per + 1, g % per)
        sc.append(b"10" + address + b"\0" + expression + b"\0FFFFFFFF")
    for code, records in (("DR", dr), ("RI", ri), ("RO", ro), ("SD", sd), ("SC", sc)):
        cfgtool.write(os.path.join(folder, code + ".CFG"), code, [("u", t) for t in records])


if __name__ == "__main__":
    main()
