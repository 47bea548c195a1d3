// Entry point of the mall service.
int main() { return 0; }
