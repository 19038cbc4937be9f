// Family folder writers/units/: the maker's display units, serial (both families and their
// escape protocol), networked units and frames over TCP (koq_net2) and their console texts.
#pragma once
