--!strict
-- Engine API declarations (.d.luau), generated from reflection. Do not edit.

declare Mood: {
    Calm: number,
    Angry: number,
}

declare class Counter
    read count: number
    label: string
    function add(self, amount: number): ()
    function get(self): number
end
declare Counter: {
    new: (start: number) -> Counter,
    zero: () -> Counter,
}

declare class Inner
    a: number
    b: number
end
declare Inner: {
    new: () -> Inner,
}

declare class Gadget
    level: number
    inner: Inner
    ratio: number
    function scale(self, a: number): number
end
declare Gadget: {
    new: (() -> Gadget) & ((start: number, ratio: number) -> Gadget),
    Plus: (left: Gadget, right: number) -> Gadget,
    Sum: (left: Gadget, right: Gadget) -> Gadget,
    Same: (left: Gadget, right: Gadget) -> boolean,
    Negate: (value: Gadget) -> Gadget,
    moodValue: (mood: number) -> number,
    total: (values: any) -> number,
    up: () -> vector,
    height: (v: vector) -> number,
    flag: (b: boolean) -> boolean,
    twice: (x: number) -> number,
    echo: (text: string) -> string,
    callWith: (function: any, x: number) -> number,
    keep: (value: any) -> (),
    kept: () -> any,
}

