// The test image of the security manager's unit tests: an ELF executable
// with its configuration record, never run.
int main() {
  return 0;
}
