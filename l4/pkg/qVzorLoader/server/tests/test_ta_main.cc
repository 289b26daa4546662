// main of the test image: the tests only read the image, never run it.
int main() {
  return 0;
}
