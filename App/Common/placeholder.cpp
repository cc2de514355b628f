// Yields a constant 0 and neither reads nor changes state.
int qmxPlaceholder(){return 0;}
