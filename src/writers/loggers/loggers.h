// Family folder writers/loggers/: the tally loggers over TCP and websocket, the EVS control
// output and the tally log server (koq_logs).
#pragma once
