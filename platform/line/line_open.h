// Opening the lines that the door makes itself: a pty, a telnet listener's
// one caller, a connection out to a BBS. Each returns the descriptor (close
// on exec), or -1 with *error set to one line.
#pragma once

#include <string>

// A pty whose far end a terminal program opens; its name goes to standard
// error and this waits until someone has it open. Returns the master.
int line_open_pty(std::string* error);
// where is "PORT" or "ADDRESS:PORT" (loopback unless an address is given):
// waits for one telnet caller and returns that connection.
int line_accept_telnet(const std::string& where, std::string* error);
// where is "PORT" or "HOST:PORT" (HOST empty or left out: loopback):
// connects to a BBS that listens there. setting names the line in messages.
int line_connect(const std::string& where, const std::string& setting, std::string* error);
