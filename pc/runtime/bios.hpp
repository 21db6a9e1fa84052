// The BIOS keyboard service (interrupt 0x16, functions 0x00 and 0x01).
#pragma once

// bioskey(1): 0 when no key waits, else the waiting key's code (-1 for the code 0x0000); the key
//             stays waiting. Finding no key lets the machine idle until its next event.
// bioskey(0): waits for a key, removes it and returns its code: scan code in the high byte,
//             character code in the low byte (0 for function, cursor and editing keys).
int bioskey(int cmd);
