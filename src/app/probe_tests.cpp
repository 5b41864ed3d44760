// Positions with known results, probed by every run.

#include "app/driver.h"

// side, white king, pawn, black king, expected result
const ProbeTest probeTests[] = {
    {0, 0, 8, 56, 0},  // white to move: Ka1 Pa2 - Ka8
    {0, 0, 8, 63, 1},  // white to move: Ka1 Pa2 - Kh8
    {1, 0, 8, 56, 0},  // black to move: Ka1 Pa2 - Ka8
    {1, 0, 8, 63, -1},  // black to move: Ka1 Pa2 - Kh8
    {1, 0, 8, 14, 0},  // black to move: Ka1 Pa2 - Kg2
    {1, 0, 8, 6, -1},  // black to move: Ka1 Pa2 - Kg1
    {0, 32, 24, 27, 1},  // white to move: Ka5 Pa4 - Kd4
    {1, 32, 24, 27, 0},  // black to move: Ka5 Pa4 - Kd4
    {0, 0, 29, 16, 1},  // white to move: Ka1 Pf4 - Ka3
    {1, 0, 29, 16, 0},  // black to move: Ka1 Pf4 - Ka3
    {1, 16, 24, 21, -1},  // black to move: Ka3 Pa4 - Kf3
    {0, 47, 46, 62, 1},  // white to move: Kh6 Pg6 - Kg8
    {0, 23, 15, 49, 1},  // white to move: Kh3 Ph2 - Kb7
    {1, 32, 24, 44, 0},  // black to move: Ka5 Pa4 - Ke6
    {1, 61, 46, 63, 0},  // black to move: Kf8 Pg6 - Kh8
    {0, 45, 38, 62, 1},  // white to move: Kf6 Pg5 - Kg8
    {0, 3, 18, 61, 1},  // white to move: Kd1 Pc3 - Kf8
    {0, 27, 26, 44, 1},  // white to move: Kd4 Pc4 - Ke6
    {0, 42, 43, 59, 1},  // white to move: Kc6 Pd6 - Kd8
    {1, 43, 44, 59, -1},  // black to move: Kd6 Pe6 - Kd8
    {0, 46, 38, 63, 1},  // white to move: Kg6 Pg5 - Kh8
    {1, 46, 38, 63, -1},  // black to move: Kg6 Pg5 - Kh8
    {0, 28, 20, 44, 0},  // white to move: Ke4 Pe3 - Ke6
    {1, 28, 20, 44, -1},  // black to move: Ke4 Pe3 - Ke6
    {1, 23, 9, 39, -1},  // black to move: Kh3 Pb2 - Kh5
    {0, 14, 9, 38, 1},  // white to move: Kg2 Pb2 - Kg5
    {0, 38, 30, 55, 1},  // white to move: Kg5 Pg4 - Kh7
    {1, 38, 30, 55, 0},  // black to move: Kg5 Pg4 - Kh7
    {0, 12, 48, 50, 1},  // white to move: Ke2 Pa7 - Kc7
    {1, 12, 48, 50, 0},  // black to move: Ke2 Pa7 - Kc7
    {0, 12, 51, 49, 1},  // white to move: Ke2 Pd7 - Kb7
    {1, 12, 51, 49, 0},  // black to move: Ke2 Pd7 - Kb7
    {-1, 0, 0, 0, 0},
};
