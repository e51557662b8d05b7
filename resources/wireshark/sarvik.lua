-- Wireshark dissector for Sarvik captures: pcapng files of link type LINKTYPE_USER0 (147) whose
-- packets are raw TLS FT1.2 telegrams (IEC 60870-5-1/-2) between Sarvik, the primary station, and a
-- ZEL traffic-light controller, with the TLS OSI 7 telegram in the user data. It shows the fields
-- of Sarvik's trace table: at OSI 2 the frame type, the OSI 3 header, PRM/FCB/FCV/ACD/DFC, the
-- function, address, checksum (flagged when wrong) and data; at OSI 7 the function group, the
-- application, job number, block count, the first block's channel and DE type and the values of the
-- telegrams the device model knows. Texts are the trace table's, names as Sarvik spells them.
--
-- Install: copy to ~/.local/lib/wireshark/plugins/ (cmake --install puts it into the system's
-- plugin folder), or run tshark -X lua_script:sarvik.lua.

local sarvik = Proto("sarvik", "Sarvik TLS FT1.2")

-- Function names by function code (C & 0x0F): {sent by the primary, received from the secondary}.
local INVALID = "Invalid Function !"
local function_names = {
    [0] = {"RES0", "ANR1"}, [1] = {"RES1", "REJ1"}, [2] = {INVALID, INVALID}, [3] = {"D", INVALID},
    [4] = {"DNR", INVALID}, [5] = {INVALID, INVALID}, [6] = {INVALID, INVALID}, [7] = {"TD2", INVALID},
    [8] = {"RQD3", "D"}, [9] = {"RQS", "ANR2"}, [10] = {"RQD1", "REJ2"}, [11] = {"RQD2", "S1"},
    [12] = {INVALID, INVALID}, [13] = {INVALID, INVALID}, [14] = {INVALID, INVALID}, [15] = {"RQT", "TD1"},
}

-- OSI 7 function groups and application identifiers, as the trace names them.
local function_groups = { [1] = "Traffic", [4] = "Signal", [254] = "System" }
local applications = {
    [2] = "Status info", [3] = "Parameter assignment", [5] = "Command", [17] = "Error message request",
    [18] = "Status info request", [19] = "Parameter request", [20] = "Result message request",
    [21] = "Command status request", [129] = "Error message", [130] = "Status info",
    [131] = "Parameter message", [132] = "Result message", [133] = "Command reply",
    [161] = "Error message from buffer", [162] = "Status info from buffer",
    [164] = "Result message from buffer", [165] = "Command repy from buffer",
}
local de_types = {
    [2] = "defect list", [33] = "address assignment", [49] = "intensity", [55] = "signal image",
    [130] = "current meters", [131] = "flasher synchronisation", [132] = "OSI 2 address",
    [133] = "versions", [135] = "unique identifier", [254] = "firmware upload mode",
}
local images = { [107] = "red", [108] = "yellow", [109] = "green", [110] = "yellow-red", [61] = "yellow flasher" }

local f = sarvik.fields
-- OSI 2: the columns of the trace table's OSI 2 level.
f.direction = ProtoField.string("sarvik.direction", "Direction")
f.frametype = ProtoField.string("sarvik.frametype", "Frametype")
f.length_indicator = ProtoField.uint8("sarvik.l", "Length indicator", base.DEC)
f.control = ProtoField.uint8("sarvik.control", "Control", base.HEX)
f.prm = ProtoField.uint8("sarvik.prm", "PRM", base.DEC, nil, 0x40)
f.fcb = ProtoField.uint8("sarvik.fcb", "FCB", base.DEC, nil, 0x20)
f.fcv = ProtoField.uint8("sarvik.fcv", "FCV", base.DEC, nil, 0x10)
f.acd = ProtoField.uint8("sarvik.acd", "ACD", base.DEC, nil, 0x20)
f.dfc = ProtoField.uint8("sarvik.dfc", "DFC", base.DEC, nil, 0x10)
f.func = ProtoField.uint8("sarvik.func", "Function code", base.DEC, nil, 0x0F)
f.function_name = ProtoField.string("sarvik.function", "Function")
f.address = ProtoField.uint8("sarvik.address", "Address", base.DEC)
f.checksum = ProtoField.uint8("sarvik.checksum", "Checksum", base.DEC)
f.checksum_ok = ProtoField.bool("sarvik.checksum.ok", "Checksum correct")
f.osi3 = ProtoField.uint8("sarvik.osi3", "OSI3 Adr. ID", base.DEC)
f.length = ProtoField.uint8("sarvik.length", "Length", base.DEC)
f.data = ProtoField.string("sarvik.data", "Data")
-- OSI 7: the columns of the trace table's OSI 7 level, then the first block.
f.osi7_length = ProtoField.uint8("sarvik.osi7.length", "Length", base.DEC)
f.fg = ProtoField.uint8("sarvik.osi7.fg", "Function group number", base.DEC)
f.fg_text = ProtoField.string("sarvik.osi7.fg_text", "Func. Group")
f.app = ProtoField.uint8("sarvik.osi7.app", "Application ID number", base.DEC)
f.app_text = ProtoField.string("sarvik.osi7.app_text", "Application ID")
f.job = ProtoField.uint8("sarvik.osi7.job", "Jobnumber", base.DEC)
f.blocks = ProtoField.uint8("sarvik.osi7.blocks", "Blockcount", base.DEC)
f.osi7_data = ProtoField.string("sarvik.osi7.data", "Data")
f.block_length = ProtoField.uint8("sarvik.osi7.block_length", "Block length", base.DEC)
f.channel = ProtoField.uint8("sarvik.osi7.channel", "DE channel", base.DEC)
f.de_type = ProtoField.uint8("sarvik.osi7.de_type", "DE type", base.DEC, de_types)
-- Values of the DE types the device model decodes.
f.image = ProtoField.uint8("sarvik.de.image", "Image code", base.DEC, images)
f.image_state = ProtoField.uint8("sarvik.de.image_state", "Image state", base.HEX)
f.image_on = ProtoField.bool("sarvik.de.image_on", "On")
f.image_flashing = ProtoField.bool("sarvik.de.image_flashing", "Flashing")
f.intensity = ProtoField.uint8("sarvik.de.intensity", "Intensity level", base.DEC)
f.intensity_full = ProtoField.bool("sarvik.de.intensity_full", "Full intensity")
f.defect_count = ProtoField.uint8("sarvik.de.defect_count", "Defective images", base.DEC)
f.defect = ProtoField.uint8("sarvik.de.defect", "Defective image", base.DEC, images)
f.current_red = ProtoField.double("sarvik.de.current_red", "Current red (mA)")
f.current_yellow = ProtoField.double("sarvik.de.current_yellow", "Current yellow (mA)")
f.current_green = ProtoField.double("sarvik.de.current_green", "Current green (mA)")
f.hw_version = ProtoField.string("sarvik.de.hw_version", "Hardware version")
f.sw_version = ProtoField.string("sarvik.de.sw_version", "Software version")
f.uid = ProtoField.string("sarvik.de.uid", "Unique identifier")
f.sync_cycles = ProtoField.uint8("sarvik.de.sync_cycles", "Cycle count", base.DEC)
f.new_osi2 = ProtoField.uint8("sarvik.de.new_osi2", "New OSI 2 address", base.DEC)
f.osi7_assigned = ProtoField.uint8("sarvik.de.osi7_address", "OSI 7 address", base.DEC)

local e = sarvik.experts
e.bad_checksum = ProtoExpert.new("sarvik.checksum.bad", "Wrong checksum", expert.group.CHECKSUM, expert.severity.ERROR)
e.no_end = ProtoExpert.new("sarvik.end.missing", "Telegram end byte missing", expert.group.MALFORMED, expert.severity.ERROR)
e.length_mismatch = ProtoExpert.new("sarvik.length.mismatch", "The 2 length indicators do not match",
    expert.group.PROTOCOL, expert.severity.WARN)
e.second_start = ProtoExpert.new("sarvik.start.missing", "Second start byte of long telegram not found",
    expert.group.PROTOCOL, expert.severity.WARN)
e.short_data = ProtoExpert.new("sarvik.data.count", "Effective numer of data bytes does not match header",
    expert.group.MALFORMED, expert.severity.ERROR)
e.unreadable = ProtoExpert.new("sarvik.unreadable", "Unreadable bytes (no telegram)", expert.group.MALFORMED,
    expert.severity.WARN)
e.no_direction = ProtoExpert.new("sarvik.direction.unknown",
    "The packet does not say whether it was received or sent (no epb_flags)", expert.group.PROTOCOL,
    expert.severity.WARN)
e.trailing = ProtoExpert.new("sarvik.trailing", "Bytes after the end of the telegram", expert.group.MALFORMED,
    expert.severity.ERROR)

-- "00 0A FF": the trace's hex text.
local function hex_text(tvb, offset, length)
    if length <= 0 then return "" end
    local parts = {}
    for i = 0, length - 1 do parts[#parts + 1] = string.format("%02X", tvb(offset + i, 1):uint()) end
    return table.concat(parts, " ")
end

local function name_or_unknown(tbl, n)
    return tbl[n] or ("unknown (" .. n .. ")")
end

-- The first block's DE data: the values the device model decodes, and the commands Sarvik sends.
local function dissect_de(tvb, tree, offset, n, fg, de, inbound)
    local function have(k) return n >= k end
    if fg == 4 and de == 55 then
        if inbound and have(3) then
            tree:add(f.image, tvb(offset + 1, 1))
            local state = tvb(offset + 2, 1):uint()
            tree:add(f.image_state, tvb(offset + 2, 1))
            tree:add(f.image_on, tvb(offset + 2, 1), bit.band(state, 3) ~= 0)
            tree:add(f.image_flashing, tvb(offset + 2, 1), bit.band(state, 2) ~= 0)
        elseif not inbound and have(3) then
            tree:add(f.image, tvb(offset + 1, 1))
            tree:add(f.image_state, tvb(offset + 2, 1))
        end
    elseif fg == 4 and de == 49 and have(1) then
        tree:add(f.intensity, tvb(offset, 1))
        if inbound then tree:add(f.intensity_full, tvb(offset, 1), tvb(offset, 1):uint() > 50) end
    elseif fg == 4 and de == 2 and inbound and have(1) then
        local count = tvb(offset, 1):uint()
        tree:add(f.defect_count, tvb(offset, 1))
        for i = 1, count do
            if not have(1 + i) then break end
            tree:add(f.defect, tvb(offset + i, 1))
        end
    elseif fg == 4 and de == 130 and inbound and have(6) then
        tree:add(f.current_red, tvb(offset, 2), tvb(offset, 2):le_uint() / 10.0)
        tree:add(f.current_yellow, tvb(offset + 2, 2), tvb(offset + 2, 2):le_uint() / 10.0)
        tree:add(f.current_green, tvb(offset + 4, 2), tvb(offset + 4, 2):le_uint() / 10.0)
    elseif fg == 4 and de == 131 and have(1) then
        tree:add(f.sync_cycles, tvb(offset, 1))
    elseif fg == 254 and de == 133 and inbound and have(6) then
        local b = function(i) return tvb(offset + i, 1):uint() end
        tree:add(f.hw_version, tvb(offset, 3), string.format("%d.%d.%d", b(0), b(1), b(2)))
        tree:add(f.sw_version, tvb(offset + 3, 3), string.format("%d.%d.%d", b(3), b(4), b(5)))
    elseif fg == 254 and de == 135 and inbound and n > 0 then
        -- As the bridge shows it: upper-case hex, three groups of eight digits for 12 bytes.
        local digits = {}
        for i = 0, n - 1 do digits[#digits + 1] = string.format("%02X", tvb(offset + i, 1):uint()) end
        local text = table.concat(digits)
        if n == 12 then text = text:sub(1, 8) .. " - " .. text:sub(9, 16) .. " - " .. text:sub(17) end
        tree:add(f.uid, tvb(offset, n), text)
    elseif fg == 254 and de == 132 and have(1) then
        tree:add(f.new_osi2, tvb(offset, 1))
    elseif fg == 254 and de == 33 and have(4) then
        tree:add(f.osi7_assigned, tvb(offset + 3, 1))
    end
end

-- The OSI 7 telegram in the user data (offset and length within tvb).
local function dissect_osi7(tvb, pinfo, tree, offset, length, inbound)
    local t = tree:add(sarvik, tvb(offset, length), "TLS OSI 7")
    local function byte(i) return i < length and tvb(offset + i, 1):uint() or nil end
    if length > 1 then t:add(f.osi7_length, tvb(offset + 1, 1)) end
    local fg = byte(2)
    if fg then
        t:add(f.fg, tvb(offset + 2, 1))
        t:add(f.fg_text, tvb(offset + 2, 1), name_or_unknown(function_groups, fg))
    end
    local app = byte(3)
    if app then
        t:add(f.app, tvb(offset + 3, 1))
        t:add(f.app_text, tvb(offset + 3, 1), name_or_unknown(applications, app))
    end
    if byte(4) then t:add(f.job, tvb(offset + 4, 1)) end
    if byte(5) then t:add(f.blocks, tvb(offset + 5, 1)) end
    if length > 6 then
        t:add(f.osi7_data, tvb(offset + 6, length - 6), hex_text(tvb, offset + 6, length - 6))
        local n = byte(6)
        t:add(f.block_length, tvb(offset + 6, 1))
        if byte(7) then t:add(f.channel, tvb(offset + 7, 1)) end
        local de = byte(8)
        if de then
            t:add(f.de_type, tvb(offset + 8, 1))
            local available = math.min(n - 2, length - 9)
            if available > 0 then dissect_de(tvb, t, offset + 9, available, fg, de, inbound) end
        end
        if fg and app then
            pinfo.cols.info:append(string.format(" | %s, %s, job %d", name_or_unknown(function_groups, fg),
                name_or_unknown(applications, app), byte(4) or 0))
        end
    else
        t:add(f.osi7_data, tvb(offset, 0), "")
    end
end

function sarvik.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "Sarvik"
    local n = tvb:len()
    -- epb_flags inbound is a received telegram (P2P_DIR_RECV, 1), outbound one Sarvik sent
    -- (P2P_DIR_SENT, 0). Without the flags the direction is unknown: shown as such, and a telegram's
    -- fields are read by its PRM bit (set: from the primary station, Sarvik).
    local known = pinfo.p2p_dir == 0 or pinfo.p2p_dir == 1
    local inbound = pinfo.p2p_dir == 1
    local root = tree:add(sarvik, tvb(), "Sarvik TLS FT1.2")
    local first = n > 0 and tvb(0, 1):uint() or -1
    if not known then
        local control_at = (first == 0x10 and n >= 2 and 1) or (first == 0x68 and n >= 5 and 4) or nil
        inbound = control_at ~= nil and bit.band(tvb(control_at, 1):uint(), 0x40) == 0
    end
    local dir_text = known and (inbound and "RX" or "TX") or "?"
    local dir_item = root:add(f.direction, tvb(0, 0), dir_text)
    if not known then dir_item:add_proto_expert_info(e.no_direction) end

    if n == 1 and first == 0xE5 then
        -- The trace record of the single character: every number 0, no function, no data.
        root:add(f.frametype, tvb(0, 1), "Acknowledge")
        root:add(f.osi3, tvb(0, 0), 0)
        root:add(f.length, tvb(0, 0), 0)
        root:add(f.prm, tvb(0, 0), 0)
        root:add(inbound and f.acd or f.fcb, tvb(0, 0), 0)
        root:add(inbound and f.dfc or f.fcv, tvb(0, 0), 0)
        root:add(f.function_name, tvb(0, 0), "")
        root:add(f.address, tvb(0, 0), 0)
        root:add(f.checksum, tvb(0, 0), 0)
        root:add(f.data, tvb(0, 0), "")
        pinfo.cols.info = dir_text .. " Acknowledge"
        return n
    end

    local control_at, address_at, data_at, data_len, checksum_at, frametype
    if first == 0x10 and n >= 4 then
        frametype = "Short"
        control_at, address_at, data_at, data_len, checksum_at = 1, 2, 4, 0, 3
    elseif first == 0x68 and n >= 7 then
        frametype = "Long"
        local l1, l2 = tvb(1, 1):uint(), tvb(2, 1):uint()
        root:add(f.length_indicator, tvb(1, 1))
        if l1 ~= l2 then root:add_proto_expert_info(e.length_mismatch) end
        if tvb(3, 1):uint() ~= 0x68 then root:add_proto_expert_info(e.second_start) end
        control_at, address_at, data_at = 4, 5, 6
        data_len = l1 - 2
        if data_len < 1 or 6 + data_len + 1 > n then
            -- The bytes end before the telegram's checksum: no telegram.
            root:add_proto_expert_info(e.short_data)
            root:add(f.data, tvb(6, n - 6), hex_text(tvb, 6, n - 6))
            pinfo.cols.info = dir_text .. " unreadable bytes"
            return n
        end
        checksum_at = 6 + data_len
    else
        root:add_proto_expert_info(e.unreadable)
        root:add(f.data, tvb(), hex_text(tvb, 0, n))
        pinfo.cols.info = dir_text .. " unreadable bytes"
        return n
    end

    root:add(f.frametype, tvb(0, 1), frametype)
    local control = tvb(control_at, 1):uint()
    local ctree = root:add(f.control, tvb(control_at, 1))
    ctree:add(f.prm, tvb(control_at, 1))
    if inbound then
        ctree:add(f.acd, tvb(control_at, 1))
        ctree:add(f.dfc, tvb(control_at, 1))
    else
        ctree:add(f.fcb, tvb(control_at, 1))
        ctree:add(f.fcv, tvb(control_at, 1))
    end
    ctree:add(f.func, tvb(control_at, 1))
    local fname = function_names[bit.band(control, 0x0F)][inbound and 2 or 1]
    root:add(f.function_name, tvb(control_at, 1), fname)
    root:add(f.address, tvb(address_at, 1))

    -- The checksum is the sum of C, A and the user data, modulo 256.
    local sum = control + tvb(address_at, 1):uint()
    for i = 0, data_len - 1 do sum = sum + tvb(data_at + i, 1):uint() end
    sum = sum % 256
    local cs = tvb(checksum_at, 1):uint()
    local cs_item = root:add(f.checksum, tvb(checksum_at, 1))
    cs_item:add(f.checksum_ok, tvb(checksum_at, 1), cs == sum)
    if cs ~= sum then
        cs_item:add_proto_expert_info(e.bad_checksum, string.format("Wrong checksum (0x%02X, should be 0x%02X)", cs, sum))
    end
    if checksum_at + 1 >= n or tvb(checksum_at + 1, 1):uint() ~= 0x16 then
        root:add_proto_expert_info(e.no_end)
    elseif checksum_at + 2 < n then
        -- A packet holds one telegram: anything after its end byte is damage.
        root:add_proto_expert_info(e.trailing,
            string.format("%d bytes after the end of the telegram", n - checksum_at - 2))
    end

    -- The first two user-data bytes are the OSI 3 header (address id and length).
    root:add(f.osi3, data_len > 0 and tvb(data_at, 1) or tvb(0, 0), data_len > 0 and tvb(data_at, 1):uint() or 0)
    root:add(f.length, data_len > 1 and tvb(data_at + 1, 1) or tvb(0, 0), data_len > 1 and tvb(data_at + 1, 1):uint() or 0)
    root:add(f.data, data_len > 0 and tvb(data_at, data_len) or tvb(0, 0), hex_text(tvb, data_at, data_len))
    pinfo.cols.info = string.format("%s %s %s A=%d", dir_text, frametype, fname,
        tvb(address_at, 1):uint())

    -- User data of a telegram with a correct checksum is an OSI 7 telegram (as the device reads it).
    if data_len > 0 and cs == sum then
        dissect_osi7(tvb, pinfo, tree, data_at, data_len, inbound)
    end
    return n
end

-- Sarvik captures use LINKTYPE_USER0. Registered at every file's start, after the built-in
-- dissectors have claimed the user link types for their DLT_USER table.
local function register()
    local encap = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
    DissectorTable.get("wtap_encap"):add(encap, sarvik)
end
register()
function sarvik.init()
    register()
end
