// The player executable.

#include "Player/Player.h"

// Runs the player with default host parameters; its result becomes the exit code.
int main(int argc, char** argv)
{
    player::PlayerHostParams host;
    return player::RunPlayer(argc, argv, host);
}
