// Family folder writers/multiviewers/: multiviewer windows over TCP (vipnet), the XUN-16
// (xun16), GV TMV layout control (tmv), Zandar (zandar) and Barco walls (barco).
#pragma once
