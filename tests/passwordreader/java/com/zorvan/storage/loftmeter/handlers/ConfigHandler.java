package com.zorvan.storage.loftmeter.handlers;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

/**
 * The Java side of the password reader as the tests use it: loads libloftmeter through
 * java.library.path and binds the two native methods by their JNI names.
 *
 * <p>{@code java ConfigHandler RESULTS READS [rest]}: calls readPassword READS times. Before each read it
 * waits for one go-ahead line on standard input, then writes "<<n>>" to standard output; after the read
 * it writes "[[n]]". Each result goes to the RESULTS file as "read n UNITS KEY" (the password as UTF-16
 * units in hex, "-" when empty, "null" when none). With "rest" and no go-ahead lines, what is left of
 * standard input afterwards goes to RESULTS in hex. With "exit-when FILE", a second thread ends the JVM
 * with System.exit(3) as soon as FILE exists.
 */
public class ConfigHandler {
    static {
        System.loadLibrary("loftmeter");
    }

    public native String readPassword();

    public native String passwordError();

    public static void main(String[] args) throws IOException {
        ConfigHandler handler = new ConfigHandler();
        int reads = Integer.parseInt(args[1]);
        boolean rest = args.length > 2 && args[2].equals("rest");
        if (args.length > 3 && args[2].equals("exit-when")) {
            exitWhenPresent(new File(args[3]));
        }
        try (PrintStream results = new PrintStream(new FileOutputStream(args[0]), true, StandardCharsets.UTF_8)) {
            results.println("error " + handler.passwordError());
            for (int n = 1; n <= reads; n++) {
                if (!rest) {
                    awaitGoAhead();
                }
                System.out.print("<<" + n + ">>");
                System.out.flush();
                String password = handler.readPassword();
                String key = handler.passwordError();
                System.out.print("[[" + n + "]]");
                System.out.flush();
                results.println("read " + n + " " + units(password) + " " + key);
            }
            if (rest) {
                results.println("rest " + hex(System.in.readAllBytes()));
            }
        }
        System.out.print("<<#>>");
        System.out.flush();
    }

    private static void exitWhenPresent(File trigger) {
        Thread watcher = new Thread(() -> {
            while (!trigger.exists()) {
                try {
                    Thread.sleep(10);
                } catch (InterruptedException e) {
                    return;
                }
            }
            System.exit(3);
        });
        watcher.setDaemon(true);
        watcher.start();
    }

    // Byte by byte, so nothing beyond the line is taken from the terminal.
    private static void awaitGoAhead() throws IOException {
        for (int c = System.in.read(); c != '\n' && c != -1; c = System.in.read()) {
        }
    }

    private static String units(String s) {
        if (s == null) {
            return "null";
        }
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            out.append(String.format("%04x", (int) s.charAt(i)));
        }
        return out.length() == 0 ? "-" : out.toString();
    }

    private static String hex(byte[] bytes) {
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) {
            out.append(String.format("%02x", b & 0xff));
        }
        return out.length() == 0 ? "-" : out.toString();
    }
}
