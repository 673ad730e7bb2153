// Program entry of VantorHost (filled in with the host's start-up).
int main() { return 0; }
