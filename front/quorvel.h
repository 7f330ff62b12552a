// The program's entry, shared by every front door (quorvel, quorvel-sim).
#pragma once

int quorvel_main(int argc, char** argv);
