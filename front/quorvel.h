// The program's entry, shared by every front door (quorvel, quorvel-sim).
#pragma once

int quorvel_main(int argc, char** argv);

// Puts every process-wide value of the front end back to its state at
// start; quorvel_main does this first, so one process may run it often.
void front_reset();
