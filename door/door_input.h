// Keys from the caller and the sysop's keyboard, with the door's watchdog
// (carrier, inactivity, time limit) running while it waits.
#pragma once

// The next key: a character 0-255, or 256 + scan code for a local extended
// key. Sysop keys are served on the way and never returned. May end the
// program instead of returning.
int door_get_key();
// An echoed line of at most size - 1 characters, without its Enter.
char* door_get_line(char* buffer, int size);
// The same line, echoed as one '*' per character: for secrets.
char* door_get_secret_line(char* buffer, int size);
// 1 when a key waits on either side, else 0; reads nothing.
int door_key_pressed();
// In a remote session without carrier the door ends at once, quietly and with
// exit code 0, as in the key waits. Every wait of the kit and of the programs
// built on it calls this.
void door_watch_carrier();
// A pause of whole seconds that a hang-up ends.
void door_pause(unsigned seconds);
