// The NVIDIA road's command driver: takes the whole command line.
#pragma once

int kestrom(int argc, char** argv);
