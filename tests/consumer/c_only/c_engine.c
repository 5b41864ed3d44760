/* A C engine: the probes of probe.c through the library, linked by the C
   compiler. */

int probeFromC(void);

int main(void) { return probeFromC(); }
