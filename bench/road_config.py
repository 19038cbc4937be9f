#!/usr/bin/env python3
"""The record files of the road benchmark, written from outside through the record-file tool
(tests/cfg/cfgtool.py), one form per router player of bench/road_bench.cpp. Displays are TSL 5.0
UDP displays on named ports P00.., 64 per port at indexes 1-64, each port sending to its own
loopback UDP port.

  road_config.py FOLDER ROUTER_PORT,... LISTENER_PORT,...(64)
      SW-P-08 routers R01.. of this unit (digit 1) on 127.0.0.1 at the router ports, sharing
      1024 outputs and 1024 inputs between them, and 4096 displays: display d shows output
      d mod 1024 by name.
  road_config.py FOLDER tsl5 READER_PORT,...(S) N LISTENER_PORT,...(P)
      A TSL 5.0 UDP switcher router SW (model 98) reading 127.0.0.1:READER_PORT, with inputs
      I0001.. (the reader's names 1..N) and the tally outputs PGM01 and PGM08, and N displays
      on P named ports (N / P each, rounded up): display i (1..N) shows by its tallies whether
      input i is on PGM01 (text tally red) or PGM08 (lamps green). With S reader ports, S such
      switchers S01.. of N / S inputs each, one reading each port: display i shows input
      (i - 1) mod (N / S) + 1 of switcher (i - 1) / (N / S) + 1.
  road_config.py FOLDER tsl31s READER_PORT,...(S) LISTENER_PORT,...(S)
      S TSL 3.1/4.0 switcher routers S01.. (model 72, the reader as TCP server on its READER_PORT)
      of inputs I0001-I0064 (long names 1-64, the addresses) and tally outputs T1 and T2 (long
      names 1 and 2, the tally bits), and 64 displays a switcher, shown as the tsl5 form does.
  road_config.py FOLDER kframe SWITCHER_PORT LISTENER_PORT,...(2)
      A K-Frame switcher KF (model 69) on 127.0.0.1:SWITCHER_PORT with its 128 switcher outputs
      O0001.. ("op.1".. to the reader), and 128 displays: display d shows output d + 1.
  road_config.py FOLDER quartze ROUTER_PORT LISTENER_PORT,...(4)
  road_config.py FOLDER vikinx LISTENER_PORT,...(4)
  road_config.py FOLDER videohub ROUTER_PORT LISTENER_PORT,...(4)
  road_config.py FOLDER hlrce ROUTER_PORT LISTENER_PORT,...(4)
  road_config.py FOLDER symphony LISTENER_PORT,...(4)
  road_config.py FOLDER probel LISTENER_PORT,...(4)
  road_config.py FOLDER score SERVER_PORT LISTENER_PORT,...(4)
      A router of 256 outputs O0001.. and 256 inputs S0001.. ("001[L]".. to the reader): an EQX
      router EQ (model 53, level A) on 127.0.0.1:ROUTER_PORT, a VikinX router VX (model 43,
      level 1) on 127.0.0.23 (the reader's port is fixed), or a Pro-Bel System 3 router PB
      (model 11, level 1) on logical port 3, or an EVS S-Core router SC (model 88, level 1) on
      127.0.0.1:SERVER_PORT, or a Videohub VH (model 68) or a Harris LRC router HL (model 59,
      level V) on 127.0.0.1:ROUTER_PORT, or a Symphony
      SY (model 54) on 127.0.0.54 (port 23 is fixed), both level 1; 256 displays, display d shows
      output d + 1.
  road_config.py FOLDER dyvi SWITCHER_PORT LISTENER_PORT
      An EVS DYVI switcher DY (model 77) on 127.0.0.1:SWITCHER_PORT with the 32 outputs
      O0001.. ("PGM01".. to the reader) and 64 inputs S0001.. ("CAM01".., the switcher's
      names); 64 displays, display d shows output d mod 32 + 1.
  road_config.py FOLDER dakinp SCOREBOARD_PORT LISTENER_PORT
      A Daktronics scoreboard router SB (model 96) receiving UDP on 127.0.0.1:SCOREBOARD_PORT
      through the virtual COM bridge, with the 14 football field inputs F01.. ("F_GCT"..,
      the reader's short field names); 64 displays, display d shows the label of field
      d mod 14 + 1.
  road_config.py FOLDER mpkdd35 LISTENER_PORT
      A DD35 switcher router SW (model 22) on logical port 3 with the 16 sources S0001..
      ("1".."16", the lamp names of the DD35 table) and the bus output BUSA (A100, its MPK
      address); 16 displays, display i (1..16) shows whether source i is on BUSA ("1" or "0").
  road_config.py FOLDER forasw LISTENER_PORT
      A For-A switcher router FA (model 75) on logical port 3 with the 16 sources S0001..
      ("1".."16", the switcher's numbers) and the mixer outputs PGM and PST; 16 displays,
      display i (1..16) shows whether source i is on PGM ("1" or "0").
  road_config.py FOLDER encoree LISTENER_PORT,...(4)
      An Encore router EC (model 34) on 127.0.0.34 (port 12345 is fixed) of 256 outputs
      O0001.. and inputs S0001.. ("001[1]".. to the reader, ":001" to the router); 256
      displays, display d shows output d + 1.
  road_config.py FOLDER nv9000e ROUTER_PORT LISTENER_PORT,...(4)
      An NV9000 router NV (model 37) on 127.0.0.31:ROUTER_PORT of 256 outputs O0001.. and
      inputs S0001.. ("001[1]".. to the reader); 256 displays, display d shows output d + 1.
  road_config.py FOLDER sms7ndx LISTENER_PORT
      An Indexed Native router R7 (model 61) on logical port 3 with 32 outputs O0001..
      ("001[1]"..) and 256 inputs S0001.. ("001[1]"..); display d shows output d + 1.
  road_config.py FOLDER eos2000 LISTENER_PORT
  road_config.py FOLDER datatek LISTENER_PORT
  road_config.py FOLDER leitch LISTENER_PORT
  road_config.py FOLDER bcs LISTENER_PORT
      A Talia EOS-2000 router TA (model 17, station 1) with 64 outputs O0001.. ("VTR 1[1]"..)
      and inputs S0001.. ("CAM 1[1]"..), or a Datatek D-2800 router DT (model 66) with 32
      outputs O0001.. ("001[1]"..) and 256 inputs S0001.. ("001[1]"..), or a Leitch router LT
      (model 8) of the same form, or a Mars router BM (model 21) with 16 whole-bus outputs
      O0001.. ("001"..) and 256 inputs S0001.. ("001"..), all on logical port 3;
      one display per output, display d shows output d + 1.
  road_config.py FOLDER m60 LISTENER_PORT
      An M60 router M6 (model 29) on the coax bus (logical port 9) with outputs O0001..O0064
      ("001[1]".., buses 0-63 on level 1) and inputs S0001..S0256; display d shows O<d+1>.
  road_config.py FOLDER alarm LISTENER_PORT
      The alarm bus router ALMU (model 19) of this unit's station on logical port 3 with the
      controller output CAM1; every display shows "AC(1)ALX(CAM1,,,,A,D,,,)", the names of
      CAM1's active conditions.
  road_config.py FOLDER qrswrc SWITCHER_PORT LISTENER_PORT
      A label-protocol client router QR (model 87) connecting to 127.0.0.1:SWITCHER_PORT, with
      64 colour outputs C0101..C3202 ("1.1".."32.1", "1.2".."32.2": colour c of section s; the
      inputs "<address>.<section>" the reader makes itself); display d shows output d, the
      colours of section 1 first.
  road_config.py FOLDER koq ROUTER_PORT
      A SW-P-08 router R01 of this unit on 127.0.0.1:ROUTER_PORT with 256 outputs and 256
      inputs, and 256 three-colour serial display units (type 1) on logical ports 4-7, 64 a
      port, each of its own serial number (100000 + d, section 1): unit d shows output d by name.
  road_config.py FOLDER koqnet ROUTER_PORT LISTENER_PORT,...(32)
      The same router with 1024 outputs and inputs, and 16 ports KN01.. of networked display
      units, two units each ("KNpp-1" and "KNpp-2", unit k of them all at 127.0.1.(k + 1) on
      the k-th listener port, one for both units of a port), each port with 64 frames: frame d (id d + 1, "KNpp::F0001"..)
      shows output d by name.
  road_config.py FOLDER vipnet ROUTER_PORT LISTENER_PORT,...(8)
      The same router, and 8 multiviewer ports MV01.. of 128 windows each, the windows of port
      p all at one endpoint, 127.0.1.(p + 1) on the p-th listener port: window d (id d + 1,
      "MVpp::UMD0001"..) shows output d by name.
  road_config.py FOLDER nvision LISTENER_PORT,...(4)
      An NVISION router NV3512 (model 26, device id 12) on logical port 3 with 64 outputs on
      each of levels 1-4, O0001.. ("1[1]".."64[1]", "1[2]"..) and inputs S0001.. of the same
      form; display d shows output d + 1.
  road_config.py FOLDER avenue ROUTER_PORT
      A SW-P-08 router R01 of this unit on 127.0.0.1:ROUTER_PORT with 200 outputs and inputs,
      and 200 Avenue channels (type 7) on logical port 3: channel d is named
      "<d / 50 + 1>/<d % 50 / 5 + 1>/<d % 5 + 1>" (chassis, slot, channel) and shows output d
      by name.
  road_config.py FOLDER kaleido ROUTER_PORT PORTS
  road_config.py FOLDER zandar ROUTER_PORT PORTS
      The same router with 16 outputs and inputs per serial port of PORTS (digits: "3", or
      "4567"), and 16 windows of the default layout on each, Kaleido ("W1P<port>".."W16P<port>",
      type 6) or Zandar ("1P<port>".."16P<port>", type 9): window d shows output d by name.
  road_config.py FOLDER kaleidoxml ROUTER_PORT
      The same router with 1024 outputs and inputs, and 16 Alto modules AL01.. (type 21) at
      127.0.2.(k + 1), each with 64 UMDs (type 22) "ALkk::UMD0001".. (address 1 to 64 from the
      name): UMD d shows output d by name. "_SYSVAR_KALEIDO_PARAMETER" shortens the start-up
      wait to 1000 ms and the heartbeat to 500 ms, so the heartbeat's refresh shows every UMD's
      first text within a minute.
  road_config.py FOLDER xun16 ROUTER_PORT
      A SW-P-08 router R01 of this unit on 127.0.0.1:ROUTER_PORT with 256 outputs and inputs,
      and 4 XUN-16 chassis MV1.. (type 14) at 127.0.4.(k + 1), each with 64 frames (type 15)
      "MVk::F01".. (the unit names them "MVk::F01.1"..): frame d shows output d by name.
  road_config.py FOLDER logger ROUTER_PORT HOST_PORT
      A SW-P-08 router R01 of this unit on 127.0.0.1:ROUTER_PORT with 256 inputs and 64
      outputs, and 64 tally loggers (type 50) "LOGP::D01".. on one logging host at
      127.0.0.1:HOST_PORT: logger d logs output d by name.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cfg"))
import cfgtool  # noqa: E402

OUTPUTS = 1024
DISPLAYS = 4096
PER_PORT = 64


def display(listener_ports, d, expression, per_port=PER_PORT):
    """The "SD" and "SC" texts of display d (from 0) showing expression."""
    port, index = d // per_port, d % per_port + 1
    address = b"127.0.0.1:%s,%d1" % (listener_ports[port].encode(), index)
    return (b"10" + address + b"\0/0010P%02d::D%02d\0" % (port, index) + b"33",
            b"10" + address + b"\0" + expression + b"\0FFFFFFFF")


def swp08(router_ports, listener_ports):
    assert len(listener_ports) == DISPLAYS // PER_PORT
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
        g = d % OUTPUTS
        records = display(listener_ports, d, b"XPT(R%02d::O%04d)" % (g // per + 1, g % per))
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


def tsl5(reader_ports, count, listener_ports):
    per_port = (count + len(listener_ports) - 1) // len(listener_ports)
    per_switcher = count // len(reader_ports)
    dr, ri, ro, sd, sc = [], [], [], [], []
    for s, reader_port in enumerate(reader_ports):
        name = b"SW" if len(reader_ports) == 1 else b"S%02d" % (s + 1)
        # The record's input count has three hex digits: 4095 at most.
        dr.append(b"10" + b"7f000001" + b"00000000" + b"62" +
                  b"%03x%03x" % (min(per_switcher + 1, 0xFFF), 15) + name + b"\0:" +
                  reader_port.encode() + b"\0")
        ri += [name + b"\0I%04d\0%d\0" % (i, i) for i in range(1, per_switcher + 1)]
        # Mixers: every index on the tally at once.
        ro += [name + b"\0PGM01\0PGM01\0" + b"20", name + b"\0PGM08\0PGM08\0" + b"20"]
    for d in range(count):
        name = b"SW" if len(reader_ports) == 1 else b"S%02d" % (d // per_switcher + 1)
        i = d % per_switcher + 1
        records = display(listener_ports, d,
                          b"IF(SID(%s::I%04d,%s::PGM01),AC(1),AC(0))"
                          b"IF(SID(%s::I%04d,%s::PGM08),AC(2),AC(0))" % (name, i, name, name, i, name),
                          per_port)
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


def tsl31s(reader_ports, listener_ports):
    """One TSL 3.1/4.0 switcher reader TCP server row (model 72) a switcher of 64 addresses."""
    per_switcher = 64
    dr, ri, ro, sd, sc = [], [], [], [], []
    for s, reader_port in enumerate(reader_ports):
        name = b"S%02d" % (s + 1)
        dr.append(b"10" + b"7f000001" + b"00000000" + b"48" + b"%03x%03x" % (128, 2) + name +
                  b"\0:" + reader_port.encode() + b"\0")
        # The reader names an input by its address, an output by its tally bit.
        ri += [name + b"\0I%04d\0%d\0" % (i, i) for i in range(1, per_switcher + 1)]
        ro += [name + b"\0T1\0" + b"1\0" + b"20", name + b"\0T2\0" + b"2\0" + b"20"]
    for d in range(len(reader_ports) * per_switcher):
        name = b"S%02d" % (d // per_switcher + 1)
        i = d % per_switcher + 1
        records = display(listener_ports, d,
                          b"IF(SID(%s::I%04d,%s::T1),AC(1),AC(0))"
                          b"IF(SID(%s::I%04d,%s::T2),AC(2),AC(0))" % (name, i, name, name, i, name),
                          per_switcher)
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


def kframe(switcher_port, listener_ports):
    count = 128
    assert len(listener_ports) == count // PER_PORT
    dr = [b"10" + b"7f000001" + b"00000000" + b"45" + b"%03x%03x" % (0x400, 0x200) + b"KF" +
          b"\0:" + switcher_port.encode() + b"\0"]
    ro = [b"KF\0O%04d\0op.%d\0" % (n, n) + b"10" for n in range(1, count + 1)]
    sd, sc = [], []
    for d in range(count):
        records = display(listener_ports, d, b"XPT(KF::O%04d)" % (d + 1))
        sd.append(records[0])
        sc.append(records[1])
    return dr, [], ro, sd, sc


def router256(name, model, port_digit, address, router_format, level, listener_ports):
    count = 256
    assert len(listener_ports) == count // PER_PORT
    dr = [b"1" + port_digit + address + b"00000000" + model + b"%03x%03x" % (count, count) +
          name + b"\0" + router_format + b"\0"]
    ri = [name + b"\0S%04d\0%03d[%s]\0" % (n, n, level) for n in range(1, count + 1)]
    ro = [name + b"\0O%04d\0%03d[%s]\0" % (n, n, level) + b"10" for n in range(1, count + 1)]
    sd, sc = [], []
    for d in range(count):
        records = display(listener_ports, d, b"XPT(%s::O%04d)" % (name, d + 1))
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


def dyvi(switcher_port, listener_ports):
    outputs, sources, count = 32, 64, 64
    dr = [b"10" + b"7f000001" + b"00000000" + b"4d" + b"%03x%03x" % (sources, outputs) + b"DY" +
          b"\0:" + switcher_port.encode() + b"\0"]
    ri = [b"DY\0S%04d\0CAM%02d\0" % (n, n) for n in range(1, sources + 1)]
    ro = [b"DY\0O%04d\0PGM%02d\0" % (n, n) + b"20" for n in range(1, outputs + 1)]
    sd, sc = [], []
    for d in range(count):
        records = display(listener_ports, d, b"XPT(DY::O%04d)" % (d % outputs + 1))
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


DAK_FOOTBALL = [b"F_GCT", b"F_HTN", b"F_GTN", b"F_HTS", b"F_GTS", b"F_QU", b"F_BO", b"F_DN",
                b"F_TG", b"F_HPF", b"F_GPF", b"F_PCT", b"F_HTOL", b"F_GTOL"]


def dakinp(scoreboard_port, listener_ports):
    count = 64
    dr = [b"10" + b"7f000001" + b"00000000" + b"60" + b"%03x%03x" % (16, 16) + b"SB" + b"\0:" +
          scoreboard_port.encode() + b"\0"]
    ri = [b"SB\0F%02d\0" % (f + 1) + name + b"\0" for f, name in enumerate(DAK_FOOTBALL)]
    sd, sc = [], []
    for d in range(count):
        records = display(listener_ports, d, b"S(SB::F%02d,3)" % (d % len(DAK_FOOTBALL) + 1))
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, [], sd, sc


def mpkdd35(listener_ports):
    sources = 16
    dr = [b"13" + b"00000000" + b"00000000" + b"16" + b"%03x%03x" % (sources, 1) + b"SW" +
          b"\0\0"]
    ri = [b"SW\0S%04d\0%d\0" % (n, n) for n in range(1, sources + 1)]
    ro = [b"SW\0BUSA\0A100\0" + b"10"]
    sd, sc = [], []
    for d in range(sources):
        records = display(listener_ports, d, b"SID(SW::S%04d,SW::BUSA)" % (d + 1))
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


def forasw(listener_ports):
    sources = 16
    dr = [b"13" + b"00000001" + b"00000000" + b"4b" + b"%03x%03x" % (sources, 2) + b"FA" +
          b"\0\0"]
    ri = [b"FA\0S%04d\0%d\0" % (n, n) for n in range(1, sources + 1)]
    ro = [b"FA\0PGM\0PGM\0" + b"20", b"FA\0PST\0PST\0" + b"20"]
    sd, sc = [], []
    for d in range(sources):
        records = display(listener_ports, d, b"SID(FA::S%04d,FA::PGM)" % (d + 1))
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


def serial_router(name, model, outputs, inputs, output_name, input_name, listener_ports):
    dr = [b"13" + b"00000001" + b"00000000" + model + b"%03x%03x" % (inputs, outputs) + name +
          b"\0\0"]
    ri = [name + b"\0S%04d\0" % n + input_name % n + b"\0" for n in range(1, inputs + 1)]
    ro = [name + b"\0O%04d\0" % n + output_name % n + b"\0" + b"10" for n in range(1, outputs + 1)]
    sd, sc = [], []
    for d in range(outputs):
        records = display(listener_ports, d, b"XPT(%s::O%04d)" % (name, d + 1))
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


def alarm(listener_ports):
    dr = [b"13" + b"00000001" + b"00000000" + b"13" + b"010010" + b"ALMU\0\0"]
    ro = [b"ALMU\0CAM1\0CAM1\0" + b"10"]
    sd, sc = [], []
    for d in range(PER_PORT):
        records = display(listener_ports, d, b"AC(1)ALX(CAM1,,,,A,D,,,)")
        sd.append(records[0])
        sc.append(records[1])
    return dr, [], ro, sd, sc


def qrswrc(switcher_port, listener_ports):
    name = b"QR"
    dr = [b"10" + b"7f000001" + b"00000000" + b"57" + b"%03x%03x" % (256, 64) + name + b"\0:" +
          switcher_port.encode() + b"\0"]
    outputs = [(c, s) for s in (1, 2) for c in range(1, 33)]
    ro = [name + b"\0C%02d%02d\0%d.%d\0" % (c, s, c, s) + b"20" for c, s in outputs]
    sd, sc = [], []
    for d, (c, s) in enumerate(outputs):
        records = display(listener_ports, d, b"XPT(%s::C%02d%02d)" % (name, c, s))
        sd.append(records[0])
        sc.append(records[1])
    return dr, [], ro, sd, sc


KOQ_PORTS = b"4567"


def koq(router_port):
    count = 256
    dr = [b"10" + b"7f000001" + b"00000000" + b"51" + b"%03x%03x" % (count, count) + b"R01" +
          b"\0:" + router_port.encode() + b"\0"]
    ri = [b"R01\0S%04d\0%03d[0]\0" % (n, n) for n in range(count)]
    ro = [b"R01\0O%04d\0%03d[0]\0" % (n, n) + b"10" for n in range(count)]
    sd, sc = [], []
    for d in range(count):
        address = b"1" + KOQ_PORTS[d // PER_PORT:d // PER_PORT + 1] + b"%06d1" % (100000 + d)
        sd.append(address + b"\0" + b"1" + b"0010" + b"U%03d\0" % d + b"00")
        sc.append(address + b"\0" + b"XPT(R01::O%04d)\0FFFFFFFF" % d)
    return dr, ri, ro, sd, sc


KOQNET_PORTS = 16
KOQNET_UNITS = 2


def koqnet(router_port, listener_ports):
    count = 1024
    assert len(listener_ports) == KOQNET_PORTS * KOQNET_UNITS
    dr = [b"10" + b"7f000001" + b"00000000" + b"51" + b"%03x%03x" % (count, count) + b"R01" +
          b"\0:" + router_port.encode() + b"\0"]
    ri = [b"R01\0S%04d\0%03d[0]\0" % (n, n) for n in range(count)]
    ro = [b"R01\0O%04d\0%03d[0]\0" % (n, n) + b"10" for n in range(count)]
    sd, sc = [], []
    # The units first, so that each frame's port is there when the frame is read; their ids
    # follow the frames' so that no two records share an address.
    for k, port in enumerate(listener_ports):
        sd.append(b"10" + b"%04d1" % (count + 1 + k) + b"\0" + b"N0010" +
                  b"7F0001%02X:%04X" % (k + 1, int(port)) +
                  b"KN%02d-%d" % (k // KOQNET_UNITS + 1, k % KOQNET_UNITS + 1) + b"\0" + b"00")
    for d in range(count):
        address = b"%04d1" % (d + 1)
        sd.append(b"10" + address + b"\0" + b"O0010" +
                  b"KN%02d::F%04d" % (d // PER_PORT + 1, d % PER_PORT + 1) + b"\0" + b"00")
        sc.append(b"10" + address + b"\0" + b"XPT(R01::O%04d)\0FFFFFFFF" % d)
    return dr, ri, ro, sd, sc


VIPNET_PORTS = 8
VIPNET_WINDOWS = 128


def vipnet(router_port, listener_ports):
    count = 1024
    assert len(listener_ports) == VIPNET_PORTS
    dr, ri, ro, _, _ = koqnet(router_port, ["0"] * KOQNET_PORTS * KOQNET_UNITS)
    sd, sc = [], []
    for d in range(count):
        p = d // VIPNET_WINDOWS
        address = b"%04d1" % (d + 1)
        sd.append(b"10" + address + b"\0" + b"Q0010" +
                  b"7F0001%02X:%04X" % (p + 1, int(listener_ports[p])) +
                  b"MV%02d::UMD%04d" % (p + 1, d % VIPNET_WINDOWS + 1) + b"\0" + b"00")
        sc.append(b"10" + address + b"\0" + b"XPT(R01::O%04d)\0FFFFFFFF" % d)
    return dr, ri, ro, sd, sc


def nvision(listener_ports):
    count = 256
    assert len(listener_ports) == count // PER_PORT
    dr = [b"13" + b"00000000" + b"00000000" + b"1A" + b"%03x%03x" % (count, count) + b"NV3512" +
          b"\0\0"]
    names = [b"%d[%d]" % ((n - 1) % 64 + 1, (n - 1) // 64 + 1) for n in range(1, count + 1)]
    ri = [b"NV3512\0S%04d\0" % n + names[n - 1] + b"\0" for n in range(1, count + 1)]
    ro = [b"NV3512\0O%04d\0" % n + names[n - 1] + b"\0" + b"10" for n in range(1, count + 1)]
    sd, sc = [], []
    for d in range(count):
        records = display(listener_ports, d, b"XPT(NV3512::O%04d)" % (d + 1))
        sd.append(records[0])
        sc.append(records[1])
    return dr, ri, ro, sd, sc


def avenue(router_port):
    count = 200
    dr = [b"10" + b"7f000001" + b"00000000" + b"51" + b"%03x%03x" % (count, count) + b"R01" +
          b"\0:" + router_port.encode() + b"\0"]
    ri = [b"R01\0S%04d\0%03d[0]\0" % (n, n) for n in range(count)]
    ro = [b"R01\0O%04d\0%03d[0]\0" % (n, n) + b"10" for n in range(count)]
    sd, sc = [], []
    for d in range(count):
        address = b"13" + b"%04d1" % (d + 1)
        name = b"%d/%d/%d" % (d // 50 + 1, d % 50 // 5 + 1, d % 5 + 1)
        sd.append(address + b"\0" + b"9" + b"0020" + name + b"\0" + b"00")
        sc.append(address + b"\0" + b"XPT(R01::O%04d)\0FFFFFFFF" % d)
    return dr, ri, ro, sd, sc

def multiviewer(router_port, ports, type_char, window_name):
    # 16 windows of the default layout on each serial port, window d reading output d. Device
    # names are the unit's own, so each carries its port after the window number.
    count = 16 * len(ports)
    dr = [b"10" + b"7f000001" + b"00000000" + b"51" + b"%03x%03x" % (count, count) + b"R01" +
          b"\0:" + router_port.encode() + b"\0"]
    ri = [b"R01\0S%04d\0%03d[0]\0" % (n, n) for n in range(count)]
    ro = [b"R01\0O%04d\0%03d[0]\0" % (n, n) + b"10" for n in range(count)]
    sd, sc = [], []
    for d in range(count):
        address = b"1" + ports[d // 16:d // 16 + 1] + b"%04d1" % (d + 1)
        name = window_name % (d % 16 + 1) + b"P" + ports[d // 16:d // 16 + 1]
        sd.append(address + b"\0" + type_char + b"0020" + name + b"\0" + b"00")
        sc.append(address + b"\0" + b"XPT(R01::O%04d)\0FFFFFFFF" % d)
    return dr, ri, ro, sd, sc


def kaleido(router_port, ports):
    return multiviewer(router_port, ports.encode(), b"7", b"W%d")


def zandar(router_port, ports):
    return multiviewer(router_port, ports.encode(), b"6", b"%d")


KALEIDO_XML_NODES = 16
KALEIDO_XML_UMDS = 64


def kaleidoxml(router_port):
    count = KALEIDO_XML_NODES * KALEIDO_XML_UMDS
    dr, ri, ro, _, _ = koqnet(router_port, ["0"] * KOQNET_PORTS * KOQNET_UNITS)
    sd, sc = [], []
    # The modules first, so that each UMD's node is there when the UMD is read; their ids
    # follow the UMDs' so that no two records share an address.
    for k in range(KALEIDO_XML_NODES):
        sd.append(b"10" + b"%04d1" % (count + 1 + k) + b"\0" + b"J0010" +
                  b"7F0002%02X" % (k + 1) + b"AL%02d" % (k + 1) + b"\0" + b"00")
    for d in range(count):
        address = b"%04d1" % (d + 1)
        sd.append(b"10" + address + b"\0" + b"K0010" +
                  b"AL%02d::UMD%04d" % (d // KALEIDO_XML_UMDS + 1, d % KALEIDO_XML_UMDS + 1) +
                  b"\0" + b"00")
        sc.append(b"10" + address + b"\0" + b"XPT(R01::O%04d)\0FFFFFFFF" % d)
    vc = [b"_SYSVAR_KALEIDO_PARAMETER\0DeviceWaitTime=1000;TxTime=500;\0"]
    return dr, ri, ro, sd, sc, vc


XUN16_CHASSIS = 4
XUN16_FRAMES = 64


def xun16(router_port):
    dr, ri, ro, _, _ = koq(router_port)
    count = XUN16_CHASSIS * XUN16_FRAMES
    sd, sc = [], []
    # The chassis first, so that each frame's chassis is there when the frame is read.
    for k in range(XUN16_CHASSIS):
        sd.append(b"10" + b"%04d1" % (count + 1 + k) + b"\0" + b"C0010" +
                  b"7F0004%02X" % (k + 1) + b"MV%d" % (k + 1) + b"\0" + b"00")
    for d in range(count):
        address = b"%04d1" % (d + 1)
        sd.append(b"10" + address + b"\0" + b"D0010" +
                  b"MV%d::F%02d" % (d // XUN16_FRAMES + 1, d % XUN16_FRAMES + 1) + b"\0" + b"00")
        sc.append(b"10" + address + b"\0" + b"XPT(R01::O%04d)\0FFFFFFFF" % d)
    return dr, ri, ro, sd, sc


def logger(router_port, host_port):
    count, inputs = 64, 256
    dr = [b"10" + b"7f000001" + b"00000000" + b"51" + b"%03x%03x" % (inputs, inputs) + b"R01" +
          b"\0:" + router_port.encode() + b"\0"]
    ri = [b"R01\0S%04d\0%03d[0]\0" % (n, n) for n in range(inputs)]
    ro = [b"R01\0O%04d\0%03d[0]\0" % (n, n) + b"10" for n in range(count)]
    sd, sc = [], []
    for d in range(count):
        address = b"127.0.0.1:%s,%d1" % (host_port.encode(), d + 1)
        sd.append(b"10" + address + b"\0/0010" + b"7F000001:%04X" % int(host_port) +
                  b"LOGP::D%02d" % (d + 1) + b"\0" + b"30")
        sc.append(b"10" + address + b"\0" + b"XPT(R01::O%04d)\0FFFFFFFF" % d)
    return dr, ri, ro, sd, sc


def main():
    folder = sys.argv[1]
    if sys.argv[2] == "tsl5":
        records = tsl5(sys.argv[3].split(","), int(sys.argv[4]), sys.argv[5].split(","))
    elif sys.argv[2] == "tsl31s":
        records = tsl31s(sys.argv[3].split(","), sys.argv[4].split(","))
    elif sys.argv[2] == "kframe":
        records = kframe(sys.argv[3], sys.argv[4].split(","))
    elif sys.argv[2] == "quartze":
        records = router256(b"EQ", b"35", b"0", b"7f000001", b":" + sys.argv[3].encode(), b"A",
                            sys.argv[4].split(","))
    elif sys.argv[2] == "utahe":
        records = router256(b"UE", b"3c", b"0", b"7f000001", b":" + sys.argv[3].encode(), b"1",
                            sys.argv[4].split(","))
    elif sys.argv[2] == "perc2000":
        records = router256(b"PE", b"29", b"0", b"7f000029", b"", b"1", sys.argv[3].split(","))
    elif sys.argv[2] == "vikinx":
        records = router256(b"VX", b"2b", b"0", b"7f000017", b"", b"1", sys.argv[3].split(","))
    elif sys.argv[2] == "videohub":
        records = router256(b"VH", b"44", b"0", b"7f000001", b":" + sys.argv[3].encode(), b"1",
                            sys.argv[4].split(","))
    elif sys.argv[2] == "dyvi":
        records = dyvi(sys.argv[3], sys.argv[4].split(","))
    elif sys.argv[2] == "dakinp":
        records = dakinp(sys.argv[3], sys.argv[4].split(","))
    elif sys.argv[2] == "forasw":
        records = forasw(sys.argv[3].split(","))
    elif sys.argv[2] == "mpkdd35":
        records = mpkdd35(sys.argv[3].split(","))
    elif sys.argv[2] == "hlrce":
        records = router256(b"HL", b"3b", b"0", b"7f000001", b":" + sys.argv[3].encode(), b"V",
                            sys.argv[4].split(","))
    elif sys.argv[2] == "symphony":
        records = router256(b"SY", b"36", b"0", b"7f000036", b"", b"1", sys.argv[3].split(","))
    elif sys.argv[2] == "score":
        records = router256(b"SC", b"58", b"0", b"7f000001", b":" + sys.argv[3].encode(), b"1",
                            sys.argv[4].split(","))
    elif sys.argv[2] == "eos2000":
        records = serial_router(b"TA", b"11", 64, 64, b"VTR %d[1]", b"CAM %d[1]",
                                sys.argv[3].split(","))
    elif sys.argv[2] == "datatek":
        records = serial_router(b"DT", b"42", 32, 256, b"%03d[1]", b"%03d[1]",
                                sys.argv[3].split(","))
    elif sys.argv[2] == "m60":
        records = serial_router(b"M6", b"1d", 64, 256, b"%03d[1]", b"%03d[1]",
                                sys.argv[3].split(","))
    elif sys.argv[2] == "alarm":
        records = alarm(sys.argv[3].split(","))
    elif sys.argv[2] == "qrswrc":
        records = qrswrc(sys.argv[3], sys.argv[4].split(","))
    elif sys.argv[2] == "encoree":
        records = router256(b"EC", b"22", b"0", b"7f000022", b"", b"1", sys.argv[3].split(","))
    elif sys.argv[2] == "nv9000e":
        records = router256(b"NV", b"25", b"0", b"7f00001f", b":" + sys.argv[3].encode(), b"1",
                            sys.argv[4].split(","))
    elif sys.argv[2] == "sms7ndx":
        records = serial_router(b"R7", b"3d", 32, 256, b"%03d[1]", b"%03d[1]",
                                sys.argv[3].split(","))
    elif sys.argv[2] == "bcs":
        records = serial_router(b"BM", b"15", 16, 256, b"%03d", b"%03d", sys.argv[3].split(","))
    elif sys.argv[2] == "leitch":
        records = serial_router(b"LT", b"08", 32, 256, b"%03d[1]", b"%03d[1]",
                                sys.argv[3].split(","))
    elif sys.argv[2] == "koq":
        records = koq(sys.argv[3])
    elif sys.argv[2] == "koqnet":
        records = koqnet(sys.argv[3], sys.argv[4].split(","))
    elif sys.argv[2] == "vipnet":
        records = vipnet(sys.argv[3], sys.argv[4].split(","))
    elif sys.argv[2] == "nvision":
        records = nvision(sys.argv[3].split(","))
    elif sys.argv[2] == "avenue":
        records = avenue(sys.argv[3])
    elif sys.argv[2] == "kaleido":
        records = kaleido(sys.argv[3], sys.argv[4])
    elif sys.argv[2] == "zandar":
        records = zandar(sys.argv[3], sys.argv[4])
    elif sys.argv[2] == "kaleidoxml":
        records = kaleidoxml(sys.argv[3])
    elif sys.argv[2] == "xun16":
        records = xun16(sys.argv[3])
    elif sys.argv[2] == "logger":
        records = logger(sys.argv[3], sys.argv[4])
    elif sys.argv[2] == "probel":
        records = router256(b"PB", b"0B", b"3", b"00000000", b"", b"1", sys.argv[3].split(","))
    else:
        records = swp08(sys.argv[2].split(","), sys.argv[3].split(","))
    for code, texts in zip(("DR", "RI", "RO", "SD", "SC", "VC"), records):
        if not texts:
            continue
        cfgtool.write(os.path.join(folder, code + ".CFG"), code, [("u", t) for t in texts])


if __name__ == "__main__":
    main()
