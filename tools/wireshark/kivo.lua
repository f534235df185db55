-- Wireshark dissector for KIVO serial-line captures (link type LINKTYPE_USER0, 147), as
-- `kivo capture`, `kivo monitor -w` and the kivo extcap program write them: one record per
-- packet, cut packet, preamble or run of junk bytes. A record holding several of them (a raw
-- stream captured by other means) is taken apart in order, the way a receiver frames it: an "M"
-- (4D) directly before a sync byte is that packet's preamble, any other byte between packets
-- is junk. A record of the "M" alone is a preamble when its comment says so, as the tools
-- write it.
--
-- Each packet shows its header fields, addresses, data bytes (DB1..DBn, DB1 being the last on
-- the wire), its check bytes and whether they match the check of its method: 8-bit sum,
-- CRC-8 (0x31, shifted right), CRC-16 (0x1021, MSB first) or the 32-bit check (0x04C11DB7,
-- MSB first, register from 0, no final XOR), each over HDB2 up to the byte before the check.
--
-- Install: copy into Wireshark's plugin folder (Help > About > Folders: "Personal Lua Plugins"
-- or "Global Lua Plugins"), or run `tshark -X lua_script:kivo.lua`.

local bit = bit32

local kivo = Proto("kivo", "KIVO serial line")

local CheckSize = { [0] = 0, 0, 1, 1, 2, 4, 0, 0 }
local DataSize = { [0] = 0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64, 128, 256, 512, 0 }
local MethodName = {
    [0] = "none", "none (sent three times)", "8-bit sum", "CRC-8", "CRC-16", "32-bit check",
    "none", "none",
}

local f = {
    status = ProtoField.string("kivo.status", "Status"),
    sync = ProtoField.uint8("kivo.sync", "Sync byte", base.HEX),
    hdb2 = ProtoField.uint8("kivo.hdb2", "HDB2", base.HEX),
    dab = ProtoField.uint8("kivo.dab", "DAB (destination address bytes)", base.DEC, nil, 0xC0),
    sab = ProtoField.uint8("kivo.sab", "SAB (source address bytes)", base.DEC, nil, 0x30),
    pfb = ProtoField.uint8("kivo.pfb", "PFB (flag bytes)", base.DEC, nil, 0x0C),
    ack = ProtoField.uint8("kivo.ack", "ACK", base.DEC, nil, 0x03),
    hdb1 = ProtoField.uint8("kivo.hdb1", "HDB1", base.HEX),
    cmd = ProtoField.uint8("kivo.cmd", "CMD", base.DEC, nil, 0x80),
    edm = ProtoField.uint8("kivo.edm", "EDM (error detection)", base.DEC, MethodName, 0x70),
    ndb = ProtoField.uint8("kivo.ndb", "NDB (data byte count code)", base.DEC, nil, 0x0F),
    destination = ProtoField.int32("kivo.destination", "Destination"),
    source = ProtoField.int32("kivo.source", "Source"),
    flags = ProtoField.bytes("kivo.flags", "Flag bytes"),
    count = ProtoField.uint16("kivo.data_count", "Data bytes"),
    data = ProtoField.string("kivo.data", "Data DB1..DBn"),
    data_bytes = ProtoField.bytes("kivo.data_bytes", "Data on the wire (DBn..DB1)"),
    check = ProtoField.string("kivo.check", "Check bytes"),
    expected = ProtoField.string("kivo.check_expected", "Expected check bytes"),
    check_ok = ProtoField.bool("kivo.check_ok", "Check passed"),
    length = ProtoField.uint16("kivo.length", "Length"),
    announced = ProtoField.uint16("kivo.announced", "Announced length"),
    junk = ProtoField.bytes("kivo.junk", "Junk bytes"),
    preamble = ProtoField.uint8("kivo.preamble", "Preamble", base.HEX),
}
kivo.fields = {
    f.status, f.sync, f.hdb2, f.dab, f.sab, f.pfb, f.ack, f.hdb1, f.cmd, f.edm, f.ndb,
    f.destination, f.source, f.flags, f.count, f.data, f.data_bytes, f.check, f.expected,
    f.check_ok, f.length, f.announced, f.junk, f.preamble,
}

-- The record's comment: the tools write each event's status there.
local frame_comment = Field.new("frame.comment")
local Preamble = 0x4D

local bad_check = ProtoExpert.new("kivo.check.bad", "Check bytes do not match",
    expert.group.CHECKSUM, expert.severity.ERROR)
local cut_packet = ProtoExpert.new("kivo.cut", "Packet cut short",
    expert.group.MALFORMED, expert.severity.WARN)
kivo.experts = { bad_check, cut_packet }

local function packet_length(hdb2, hdb1)
    return 3 + bit.rshift(hdb2, 6) + bit.band(bit.rshift(hdb2, 4), 3) + bit.band(bit.rshift(hdb2, 2), 3)
        + CheckSize[bit.band(bit.rshift(hdb1, 4), 7)] + DataSize[bit.band(hdb1, 15)]
end

-- A CRC of `width` bits (16 or 32) over bytes[first..last] of a ByteArray, MSB first: register
-- from 0, each byte XORed into its top 8 bits, no final XOR. Its bytes in wire order (most
-- significant first).
local function crc_msb_first(bytes, first, last, width, poly)
    local top = bit.lshift(1, width - 1)
    local mask = top * 2 - 1
    local reg = 0
    for i = first, last do
        reg = bit.bxor(reg, bit.lshift(bytes:get_index(i), width - 8))
        for _ = 1, 8 do
            if bit.band(reg, top) ~= 0 then
                reg = bit.band(bit.bxor(bit.lshift(reg, 1), poly), mask)
            else
                reg = bit.band(bit.lshift(reg, 1), mask)
            end
        end
    end
    local out = {}
    for k = width / 8 - 1, 0, -1 do out[#out + 1] = bit.band(bit.rshift(reg, 8 * k), 0xFF) end
    return out
end

-- The check of method edm over bytes[first..last] of a ByteArray, as a list of bytes in wire
-- order (most significant first).
local function compute_check(bytes, first, last, edm)
    if edm == 2 then
        local sum = 0
        for i = first, last do sum = (sum + bytes:get_index(i)) % 256 end
        return { sum }
    elseif edm == 3 then
        local reg = 0
        for i = first, last do
            reg = bit.bxor(reg, bytes:get_index(i))
            for _ = 1, 8 do
                if bit.band(reg, 1) ~= 0 then
                    reg = bit.bxor(bit.rshift(reg, 1), 0x31)
                else
                    reg = bit.rshift(reg, 1)
                end
            end
        end
        return { reg }
    elseif edm == 4 then
        return crc_msb_first(bytes, first, last, 16, 0x1021)
    elseif edm == 5 then
        return crc_msb_first(bytes, first, last, 32, 0x04C11DB7)
    end
    return {}
end

local function hex(list)
    local t = {}
    for i, v in ipairs(list) do t[i] = string.format("%02X", v) end
    return table.concat(t, " ")
end

-- An address of n bytes at offset, most significant first; -1 when it has none.
local function address(tvb, offset, n)
    if n == 0 then return -1 end
    return tvb:range(offset, n):uint()
end

local function junk(tvb, offset, n, tree)
    local item = tree:add(kivo, tvb:range(offset, n), "Junk: " .. n .. " byte" .. (n == 1 and "" or "s"))
    item:add(f.status, "junk"):set_generated()
    item:add(f.length, n):set_generated()
    item:add(f.junk, tvb:range(offset, n))
    return "Junk " .. n .. (n == 1 and " byte" or " bytes")
end

local function preamble(tvb, offset, tree)
    local item = tree:add(kivo, tvb:range(offset, 1), "Preamble")
    item:add(f.status, "preamble"):set_generated()
    item:add(f.length, 1):set_generated()
    item:add(f.preamble, tvb:range(offset, 1))
    return "Preamble"
end

local function commented(status)
    local c = frame_comment()
    return c ~= nil and tostring(c.value) == status
end

-- One packet from offset; `have` bytes of it are in the record. Returns its Info text.
local function packet(tvb, offset, have, tree)
    local item = tree:add(kivo, tvb:range(offset, have))
    item:add(f.sync, tvb:range(offset, 1))
    if have < 3 then
        item:add(f.status, "cut"):set_generated()
        item:add(f.length, have):set_generated()
        item:add(f.announced, 0):set_generated()
        item:add_proto_expert_info(cut_packet, "Cut after " .. have .. " of at least 3 bytes")
        item:set_text("KIVO cut packet: " .. have .. " bytes, no header")
        return "Cut packet, " .. have .. " bytes"
    end
    local hdb2, hdb1 = tvb:range(offset + 1, 1):uint(), tvb:range(offset + 2, 1):uint()
    local dab, sab, pfb = bit.rshift(hdb2, 6), bit.band(bit.rshift(hdb2, 4), 3), bit.band(bit.rshift(hdb2, 2), 3)
    local edm, ndb = bit.band(bit.rshift(hdb1, 4), 7), bit.band(hdb1, 15)
    local n = packet_length(hdb2, hdb1)
    local h2 = item:add(f.hdb2, tvb:range(offset + 1, 1))
    h2:add(f.dab, tvb:range(offset + 1, 1))
    h2:add(f.sab, tvb:range(offset + 1, 1))
    h2:add(f.pfb, tvb:range(offset + 1, 1))
    h2:add(f.ack, tvb:range(offset + 1, 1))
    local h1 = item:add(f.hdb1, tvb:range(offset + 2, 1))
    h1:add(f.cmd, tvb:range(offset + 2, 1))
    h1:add(f.edm, tvb:range(offset + 2, 1))
    h1:add(f.ndb, tvb:range(offset + 2, 1))
    if have < n then
        item:add(f.status, "cut"):set_generated()
        item:add(f.length, have):set_generated()
        item:add(f.announced, n):set_generated()
        item:add_proto_expert_info(cut_packet, "Cut after " .. have .. " of " .. n .. " bytes")
        item:set_text("KIVO cut packet: " .. have .. " of " .. n .. " bytes")
        return "Cut packet, " .. have .. " of " .. n .. " bytes"
    end

    -- Addresses, then the data bytes directly after the source address (flag bytes, which
    -- the library never sends, are counted in the length and not skipped).
    local p = offset + 3
    local dest = address(tvb, p, dab)
    if dab > 0 then item:add(f.destination, tvb:range(p, dab), dest) else item:add(f.destination, -1):set_generated() end
    p = p + dab
    local src = address(tvb, p, sab)
    if sab > 0 then item:add(f.source, tvb:range(p, sab), src) else item:add(f.source, -1):set_generated() end
    p = p + sab
    if pfb > 0 then
        item:add(f.flags, tvb:range(offset + n - CheckSize[edm] - pfb, pfb)):set_text(
            "Flag bytes: " .. pfb .. " (counted in the length; the data is read from after the source)")
    end
    local count = DataSize[ndb]
    item:add(f.count, count):set_generated()
    local values = {}
    for k = 1, count do values[k] = tostring(tvb:range(p + count - k, 1):uint()) end
    local text = table.concat(values, " ")
    if count > 0 then
        item:add(f.data_bytes, tvb:range(p, count))
        item:add(f.data, tvb:range(p, count), text)
    else
        item:add(f.data, ""):set_generated()
    end

    local status = "good"
    local k = CheckSize[edm]
    if k > 0 then
        local bytes = tvb:range(offset, n):bytes()
        local expected = compute_check(bytes, 1, n - k - 1, edm)
        local received = {}
        for i = 1, k do received[i] = bytes:get_index(n - k + i - 1) end
        local ok = hex(expected) == hex(received)
        local c = item:add(f.check, tvb:range(offset + n - k, k), hex(received))
        item:add(f.expected, hex(expected)):set_generated()
        item:add(f.check_ok, ok):set_generated()
        if not ok then
            status = "rejected"
            c:add_proto_expert_info(bad_check, "Check " .. hex(received) .. ", expected " .. hex(expected))
        end
    end
    item:add(f.status, status):set_generated()
    item:add(f.length, n):set_generated()
    local summary = string.format("%d > %d EDM %d ACK %d CMD %d data [%s]", src, dest, edm,
        bit.band(hdb2, 3), bit.rshift(hdb1, 7), text)
    item:set_text("KIVO " .. status .. " packet, " .. summary)
    if status == "rejected" then return "REJECTED " .. summary end
    return summary
end

function kivo.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "KIVO"
    local len = tvb:len()
    local infos = {}
    local offset = 0
    while offset < len do
        if tvb:range(offset, 1):uint() == 0x54 then
            local rest = len - offset
            local n = rest >= 3 and packet_length(tvb:range(offset + 1, 1):uint(), tvb:range(offset + 2, 1):uint()) or rest
            local have = math.min(n, rest)
            infos[#infos + 1] = packet(tvb, offset, have, tree)
            offset = offset + have
        else
            local run = 0
            while offset + run < len and tvb:range(offset + run, 1):uint() ~= 0x54 do run = run + 1 end
            local last = tvb:range(offset + run - 1, 1):uint()
            local before_packet = offset + run < len
            if last == Preamble and (before_packet or (offset == 0 and run == 1 and commented("preamble"))) then
                if run > 1 then infos[#infos + 1] = junk(tvb, offset, run - 1, tree) end
                infos[#infos + 1] = preamble(tvb, offset + run - 1, tree)
            else
                infos[#infos + 1] = junk(tvb, offset, run, tree)
            end
            offset = offset + run
        end
    end
    pinfo.cols.info = table.concat(infos, "; ")
    return len
end

DissectorTable.get("wtap_encap"):add(wtap_encaps and wtap_encaps.USER0 or wtap.USER0, kivo)
