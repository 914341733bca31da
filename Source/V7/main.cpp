// The program block: everything lives in the shell library; this only hands over the command line.
int VIZ4Main(int argc, char** argv);

int main(int argc, char** argv) { return VIZ4Main(argc, argv); }
