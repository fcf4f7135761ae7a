// Does nothing: its start is the loader binding WebKit and the libraries it brings, the part of
// every start of the program (and of each web process) that no code of ours touches.
int main() {
    return 0;
}
