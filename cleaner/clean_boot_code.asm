; Clean master boot program written into sector 0 by a clean.
;
; The BIOS loads sector 0 to 0000:7C00h and jumps there with the boot drive
; in DL. The program moves itself to 0000:0600h, looks for the one active
; entry of the partition table, loads that partition's first sector to
; 0000:7C00h and hands over to it. The template is 224 bytes: the code, then
; its three messages at fixed offsets, then zeros up to the end.

        bits    16
        org     0x0600

RELOC   equ     0x0600          ; where the program runs after the move
LOAD    equ     0x7C00          ; where the BIOS put it, and the boot sector goes
TABLE   equ     RELOC + 446     ; partition table of the moved copy
ENTRY   equ     16              ; size of one partition-table entry
TRIES   equ     5               ; read attempts before giving up

start:
        cli                     ; no interrupts while the stack moves
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOAD
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, sp          ; SI = 7C00h: move 256 words out of the way
        mov     di, RELOC       ; of the boot sector that will be loaded
        mov     cx, 256
        rep     movsw
        times   0x1D - 5 - ($ - $$) nop
        jmp     0x0000:relocated

relocated:                      ; 0000:061Dh
        mov     si, TABLE
        mov     bl, 4
find_active:
        mov     al, [si]
        cmp     al, 0x80
        je      found_active
        test    al, al
        jnz     invalid_table
        add     si, ENTRY
        dec     bl
        jnz     find_active
        int     0x18            ; no active entry: no bootable disk
hang:
        jmp     hang

found_active:
        mov     dx, [si]        ; DL = 80h, DH = start head
        mov     cx, [si + 2]    ; start sector and cylinder, INT 13h form
        mov     bp, si          ; the active entry, handed over in SI
check_rest:                     ; every later entry must be inactive
        dec     bl
        jz      load_boot
        add     si, ENTRY
        cmp     byte [si], 0
        je      check_rest
invalid_table:
        mov     si, msg_invalid
        jmp     print

loaded:
        mov     si, msg_missing
        cmp     word [LOAD + 510], 0xAA55
        jne     print
        mov     si, bp
        jmp     0x0000:LOAD

load_boot:
        mov     di, TRIES
read_try:
        mov     bx, LOAD        ; ES:BX = 0000:7C00h
        mov     ax, 0x0201      ; read one sector
        push    di
        int     0x13
        pop     di
        jnc     loaded
        xor     ax, ax          ; reset the disk system after a failure
        int     0x13
        dec     di
        jnz     read_try
        mov     si, msg_load

print:                          ; DS:SI = zero-ended message, then hang
        lodsb
        test    al, al
        jz      hang
        push    si
        mov     bx, 7
        mov     ah, 0x0E        ; teletype output
        int     0x10
        pop     si
        jmp     print

        times   0x8B - ($ - $$) db 0
msg_invalid:
        db      "Invalid partition table", 0
msg_load:
        db      "Error loading operating system", 0
msg_missing:
        db      "Missing operating system", 0
        times   224 - ($ - $$) db 0
