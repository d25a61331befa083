// Placeholder: replaced by the digest patcher.
int main() { return 0; }
